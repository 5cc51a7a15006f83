#pragma once
// The pixel toolkit's shared state: a critical section, the gamma table, the
// stock font and an 8 x 8 scratch bitmap, and the start-up and shutdown of
// the whole toolkit.
#include <array>
#include <cstdint>

#include "platform/core/Threads.h"
#include "platform/gui/Graphics.h"

namespace px {

// Gamma 0.7: entry i = round(255 x (i / 255)^0.7).
extern std::array<uint8_t, 256> GammaTable;
std::array<uint8_t, 256> MakeGammaTable(double gamma);

// Made by InitializePX32, freed by FinalizePX32 (nullptr outside).
extern TCriticalSection* PixelLock;
// The system's general font.
extern TFont* StockFont;
extern TBitmap* ScratchBitmap;

void InitializePX32();
void FinalizePX32();

// Starts the toolkit's units in order (PX32_System, PX32_Blend,
// PX32_Transforms, PX32); a failure shuts down those already started before
// the exception leaves. Needs the QApplication for the theme watcher.
void InitializePixelToolkit();
// Shuts the started units down in reverse order; safe after a failed or
// partial start.
void FinalizePixelToolkit();

}  // namespace px
