#pragma once
// What the program holds of countings that no database holds yet, beyond
// the screen that received them, and what its end tells of them.
//
// Results of the scale and parsed receipts that arrived while the count
// screen could not start their sheet (a counting open, or the report of the
// last one shown). They wait in arrival order, each started once, and live
// in memory only: the main window asks before it closes with any waiting,
// and a stop signal or the loss of the display leaves them on the error
// output. One list serves the
// whole program, so that a result outlives the screen that received it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/UnitVantorel7350.h"

namespace px {

class TWaitingResults {
 public:
  // More than any counter would leave waiting; a device that floods the
  // program with results is refused beyond it.
  static constexpr size_t Capacity = 1000;

  // Appends a result behind the others; false (nothing kept) when Capacity
  // results wait already.
  bool Add(const TVantorelResult& result);
  bool Empty() const { return results_.empty(); }
  size_t Count() const { return results_.size(); }
  // Removes and answers the result that arrived first; the list must not be
  // empty.
  TVantorelResult TakeFirst();
  void Clear();
  // One line per waiting result, in arrival order: its number, currency,
  // total and the pieces of each slot ("12 x 2.00"), in the decimal point
  // whatever the locale; empty when none waits. What a program ended by a
  // stop signal leaves of them, so that they can be counted again by hand.
  std::string Describe() const;

  // Called after every change of the list.
  std::function<void()> OnChange;

 private:
  void changed() const;
  std::deque<TVantorelResult> results_;
};

// The program's one list.
TWaitingResults& WaitingResults();

// A stop signal (a shutdown), or the loss of the display, ends the program
// without asking: the results still waiting go to stderr, once per run,
// before they are lost. Cause names what ends it ("a stop signal").
void WriteWaitingResultsAtStop(const std::string& Cause);

// The counting of the count screen that the database does not surely hold:
// open on the sheet, or stored with an answer that never came. The screen
// keeps it up to date; it outlives the screen, which is freed before the
// program's end speaks of it.
class TUnstoredCounting {
 public:
  enum TState {
    ucNone,
    // Open on the sheet, never stored.
    ucOnSheet,
    // Its store is on its way: the database module tells what became of it
    // (TdmDatabase::EndCalls), so it is not told here a second time.
    ucStoring,
    // Its store broke off, and no lookup has answered yet.
    ucUncertain
  };
  // Described names the counting in words ("counting of Mara, total
  // 420.00 GBP, counted ...").
  void Set(TState State, std::string Described = {});
  TState State() const { return state_; }
  // The end's sentence of it; empty when there is nothing to tell.
  std::string EndNote() const;

 private:
  TState state_ = ucNone;
  std::string described_;
};

// The program's one.
TUnstoredCounting& UnstoredCounting();

// What the end tells of the countings the database does not surely hold, a
// sentence each, each counting once: the stores the end gave up (waiting up
// to Grace for them to end), then the counting of the count screen. The
// results still waiting are told at the stop signal (or the loss of the
// display), before these.
std::vector<std::string> EndNotes(std::chrono::milliseconds Grace);

}  // namespace px
