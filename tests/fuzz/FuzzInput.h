#pragma once
// A target's input read as a stream of values; past its end every read
// gives zeros or nothing, so that any input makes a whole case.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct FuzzInput {
  const uint8_t* at;
  const uint8_t* end;
  bool empty() const { return at == end; }
  uint8_t byte() { return at < end ? *at++ : 0; }
  // The next sizeof(T) bytes in the machine's order.
  template <class T>
  T value() {
    T v{};
    const size_t n = std::min(sizeof(T), static_cast<size_t>(end - at));
    std::memcpy(&v, at, n);
    at += n;
    return v;
  }
  // The next n bytes (fewer at the end).
  std::string text(size_t n) {
    n = std::min(n, static_cast<size_t>(end - at));
    std::string s(reinterpret_cast<const char*>(at), n);
    at += n;
    return s;
  }
};
