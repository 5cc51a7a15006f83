#pragma once
// Tones on the sound card.
#include "platform/core/Types.h"

namespace px {

// Plays a sine tone of the given frequency (Hz) and length (ms) on ALSA's
// default playback device and returns when it has been played, never
// before its length has passed. A frequency of 0 or one too high for the
// device's rate plays silence for that length. Returns false, at once and
// without a sound, when no playback device opens.
bool PlayTone(Cardinal frequency, Cardinal duration);

}  // namespace px
