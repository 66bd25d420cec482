// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Thin internal front of messnb_: the numbered warning and the input-error
// exit, with the labels and codes the routines use.
#pragma once

#include <cstddef>

#include "vestrano.h"

namespace vestrano {
namespace {

// A routine label is exactly eight characters, blank-padded, with no
// terminator read: routine_label() takes only a literal of that length, so a
// label one character short or long does not compile.
constexpr std::size_t kLabelLength = 8;

template <std::size_t N>
constexpr const char* routine_label(const char (&text)[N]) {
  static_assert(N == kLabelLength + 1, "a routine label has exactly eight characters");
  return text;
}

// The lookups' labels, which the routines that look rows up for themselves
// also print their outside-the-grid warning under.
constexpr const char* kFtitaabLabel = routine_label("FTITAAB ");
constexpr const char* kFtitaabnLabel = routine_label("FTITAABN");

// Message codes.
constexpr int kNoRoot = 499;          // no sign change, or the solver gave up
constexpr int kIterationLimit = 402;  // regula falsi reached its iteration limit
constexpr int kOutsideGrid = 400;     // plus the largest location status

// Prints "<label>: warning no" and the code through the host, and returns.
inline void warn(int code, const char* label) {
  const int iflag = 0;
  messnb_(&code, label, &iflag);
}

// Ends the host call with "Input parameter error(s) in <label>". Does not
// return: the host long-jumps past every C++ frame, so callers make sure that
// no object with a destructor is alive when they call it.
[[noreturn]] inline void input_error(const char* label) {
  const int code = 0;
  const int iflag = 1;
  messnb_(&code, label, &iflag);
  // rexit_ never comes back; this loop only tells the compiler so.
  for (;;) {
  }
}

}  // namespace
}  // namespace vestrano
