/*
 * Holds the program-wide queue of waiting scale results and the one unstored counting, and turns
 * both into the text the program's end writes. Add, TakeFirst and Clear call OnChange only after
 * the deque really changed, so a listener redraws only then. WriteWaitingResultsAtStop and
 * EndNotes read the same function-local singletons that the screens fill. Amounts are written by
 * hundredths(), so the text does not depend on the locale.
 */
#include "app/WaitingResults.h"

#include <cstdio>

#include "app/UnitData.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"

namespace px {

namespace {

// Hundredths as "1234.56": the same on every desk, whatever its locale.
std::string hundredths(int64_t value) {
  // The magnitude is computed in unsigned arithmetic, so INT64_MIN, whose negation overflows
  // int64_t, still gives its digits. Example: -5 gives magnitude 5 and cents 5, and the text is
  // "-0.05".
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const unsigned cents = static_cast<unsigned>(magnitude % 100);
  return (value < 0 ? "-" : "") + std::to_string(magnitude / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

}  // namespace

bool TWaitingResults::Add(const TVantorelResult& result) {
  // A full list refuses without calling OnChange, so a flood of results changes nothing a listener
  // can see.
  if (results_.size() >= Capacity) return false;
  results_.push_back(result);
  changed();
  return true;
}

TVantorelResult TWaitingResults::TakeFirst() {
  Assert(!results_.empty(), "No result waits");
  TVantorelResult first = results_.front();
  results_.pop_front();
  changed();
  return first;
}

void TWaitingResults::Clear() {
  // An empty list returns early, so OnChange fires only when something was removed.
  if (results_.empty()) return;
  results_.clear();
  changed();
}

std::string TWaitingResults::Describe() const {
  std::string text;
  size_t number = 0;
  for (const TVantorelResult& r : results_) {
    int64_t total = 0;
    std::string pieces;
    // Slots are read from 1, and the first zero Value ends the row; a zero Count only skips its
    // slot. Example: values 200 and 100 with counts 12 and 0 give a total of 2400 ("24.00") and
    // the pieces "12 x 2.00".
    for (Integer q = 1; q <= VantorelSlotCount && r.Value[q] != 0; ++q) {
      if (r.Count[q] == 0) continue;
      total += static_cast<int64_t>(r.Value[q]) * r.Count[q];
      pieces += (pieces.empty() ? "" : ", ") + std::to_string(r.Count[q]) + " x " + hundredths(r.Value[q]) +
                // Package slots count the pieces inside the packages.
                ((r.SlotType[q] & 2) ? " packed" : "");
    }
    text += "waiting counting " + std::to_string(++number) + " of " + std::to_string(results_.size()) + ": " +
            r.CurrencyCode + " " + hundredths(total) + (pieces.empty() ? "" : " (" + pieces + ")") + "\n";
  }
  return text;
}

void TWaitingResults::changed() const {
  if (OnChange) OnChange();
}

TWaitingResults& WaitingResults() {
  static TWaitingResults list;
  return list;
}

void WriteWaitingResultsAtStop(const std::string& Cause) {
  static bool written = false;
  // written is set before anything is written, so a second cause (a stop signal, then the lost
  // display's exit handler) writes nothing. An empty list leaves it unset, so a later call can
  // still write.
  if (written || WaitingResults().Empty()) return;
  written = true;
  const std::string text = "Pondarix7350: ending on " + Cause +
                           "; these countings were waiting and are not stored:\n" + WaitingResults().Describe();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void TUnstoredCounting::Set(TState State, std::string Described) {
  state_ = State;
  // ucNone keeps no description, so no stale name stays behind from an earlier counting.
  described_ = State == ucNone ? std::string() : std::move(Described);
}

std::string TUnstoredCounting::EndNote() const {
  switch (state_) {
    case ucOnSheet:
      return Format("The %s was not stored: the program ended while it was open on the counting sheet.", described_);
    case ucUncertain:
      return Format("The %s may or may not have been stored: its store broke off, and the program ended before the "
                    "database said whether it holds it. Look it up in the history before you store it again.",
                    described_);
    // ucNone and ucStoring give no note: a store on its way is told by the database module's
    // EndCalls instead.
    default: return {};
  }
}

TUnstoredCounting& UnstoredCounting() {
  static TUnstoredCounting counting;
  return counting;
}

std::vector<std::string> EndNotes(std::chrono::milliseconds Grace) {
  std::vector<std::string> notes;
  // The database module's notes come first, and only when the module exists; the count screen's
  // note follows them.
  if (dmDatabase) notes = dmDatabase->EndCalls(Grace);
  if (std::string note = UnstoredCounting().EndNote(); !note.empty()) notes.push_back(std::move(note));
  return notes;
}

}  // namespace px
