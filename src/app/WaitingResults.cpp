#include "app/WaitingResults.h"

#include "platform/core/Exceptions.h"

namespace px {

bool TWaitingResults::Add(const TVantorelResult& result) {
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
  if (results_.empty()) return;
  results_.clear();
  changed();
}

void TWaitingResults::changed() const {
  if (OnChange) OnChange();
}

TWaitingResults& WaitingResults() {
  static TWaitingResults list;
  return list;
}

}  // namespace px
