#pragma once
// Results of the scale and parsed receipts that arrived while the count
// screen could not start their sheet (a counting open, or the report of the
// last one shown). They wait in arrival order, each started once, and live
// in memory only: closing the program loses them. One list serves the whole
// program, so that a result outlives the screen that received it.
#include <cstddef>
#include <deque>
#include <functional>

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

  // Called after every change of the list.
  std::function<void()> OnChange;

 private:
  void changed() const;
  std::deque<TVantorelResult> results_;
};

// The program's one list.
TWaitingResults& WaitingResults();

}  // namespace px
