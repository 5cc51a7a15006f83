#pragma once
// What the settings dialogs share: their texts translated (the caption labels
// of framework edits included, which the edits own) and their place centred
// on a form.
#include <string>

#include "platform/core/Currency.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"

namespace px {

// The frame of a dialog: name, caption, client size and font.
void SetUpDialog(TForm* dialog, const char* name, const char* caption, int32_t width, int32_t height);
// OK (default, modal result OK) and Cancel (cancel, modal result Cancel) side
// by side, OK's left edge at left.
void AddOkCancel(TForm* dialog, int32_t left, int32_t top, TButton*& ok, TButton*& cancel);
void TranslateDialogTexts(TForm* dialog);
// Translates a new dialog and centres it on its owner's form.
void PrepareOwnedDialog(TForm* dialog, TComponent* owner);
// Centres the dialog on the form, or on the screen without one.
void CentreDialogOn(TForm* dialog, const TForm* form);
// A number typed by the user scaled to an integer (x 10000 for grams, x 100
// for money), rounded half to even; false when the text is no number or the
// scaled number leaves the 32-bit range.
bool ScaledNumber(const std::string& text, double scale, int32_t& value);

// Why a typed count or amount is not taken.
enum : Byte {
  cfNone = 0,
  cfNotANumber,  // not a number in the user's format (amounts: at most two decimals)
  cfTooLarge,    // it, or the sum it joins, would pass the largest amount taken
};

// A typed amount in the user's number format: digits, grouped by the
// thousands separator in threes or not at all, and at most two decimals
// after the decimal separator; blanks around it and empty (none) are fine.
// No sign and no exponent: a cashier types neither, and "1000000-5" or
// "1e5" are typing errors rather than amounts. Gives cfNone, cfNotANumber,
// or cfTooLarge beyond 99,999,999.99.
Byte ParseTypedAmount(const std::string& Text, Currency& Amount);

}  // namespace px
