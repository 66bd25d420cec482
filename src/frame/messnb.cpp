// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// messnb_(code, label, iflag): the library's one channel to the user.
//
//   code   in  integer: message code, printed by a warning
//   label  in  8 characters, blank-padded, no terminator: the routine label
//   iflag  in  integer: 1 = input error, anything else = warning
//
// iflag = 1 ends the host call with "Input parameter error(s) in <label>"
// through R's rexit; otherwise "<label>: warning no" and the code are printed
// through R's intpr and the routine returns. Nothing is checked.
#include <cstddef>
#include <cstring>

#include "frame/export.h"
#include "frame/messages.h"
#include "vestrano.h"

// libR exports these Fortran-callable routines without declaring them. With
// gfortran's convention each character argument is followed, after the other
// arguments, by its length as a size_t.
extern "C" {
void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            std::size_t label_len);
void rexit_(const char* msg, std::size_t msg_len);
}

namespace {

constexpr char kErrorPrefix[] = "Input parameter error(s) in ";
constexpr char kWarningSuffix[] = ": warning no";
constexpr std::size_t kLabelLen = vestrano::kLabelLength;
constexpr std::size_t kPrefixLen = sizeof kErrorPrefix - 1;
constexpr std::size_t kSuffixLen = sizeof kWarningSuffix - 1;

}  // namespace

VESTRANO_EXPORT void messnb_(const int* code, const char* label, const int* iflag) {
  if (*iflag == 1) {
    char text[kPrefixLen + kLabelLen];
    std::memcpy(text, kErrorPrefix, kPrefixLen);
    std::memcpy(text + kPrefixLen, label, kLabelLen);
    rexit_(text, sizeof text);
    return;  // not reached: rexit_ ends the host call
  }
  char text[kLabelLen + kSuffixLen];
  std::memcpy(text, label, kLabelLen);
  std::memcpy(text + kLabelLen, kWarningSuffix, kSuffixLen);
  const int nchar = static_cast<int>(sizeof text);
  const int one = 1;
  intpr_(text, &nchar, code, &one, sizeof text);
}
