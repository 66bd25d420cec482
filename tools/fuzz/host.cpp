// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Stand-ins for the R entry points that the library and R's mathematics
// library call, so that the routines run in a plain process without an R
// session:
//
//   intpr_   records the label text and the first integer instead of printing
//   rexit_   records the error text and long-jumps back into the target
//   Rf_warning, Rf_warningcall   counted (R's distribution functions may warn)
//   Rf_error                     not expected: aborts
//   R_CheckUserInterrupt         nothing to interrupt
//   malloc, calloc (wrapped)     counted; a chosen request fails
//
// The targets link libR for the distribution functions and digamma. libR
// reaches these names through its procedure linkage table, so the
// executable's definitions (exported with -rdynamic) take their place. R's
// arithmetic constants are set here as R would set them at start-up: the
// mathematics library returns them (not a number, the infinities).
#include <R_ext/Arith.h>

#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace fuzz {
Host host;
}

extern "C" {

void intpr_(const char* label, const int* nchar, const int* data, const int* ndata,
            std::size_t label_len) {
  using fuzz::host;
  const int k = host.nmsg++;
  if (k >= fuzz::kMaxMessages) return;
  fuzz::Message& m = host.msg[k];
  m.nchar = *nchar;
  m.len = label_len;
  m.ndata = *ndata;
  const std::size_t n = label_len < fuzz::kTextCap ? label_len : fuzz::kTextCap;
  std::memcpy(m.text, label, n);
  m.code = *ndata >= 1 ? data[0] : 0;
}

[[noreturn]] void rexit_(const char* msg, std::size_t msg_len) {
  using fuzz::host;
  if (!host.armed) {
    std::fprintf(stderr, "rexit_ called outside a guarded call\n");
    std::abort();
  }
  const std::size_t n = msg_len < fuzz::kTextCap ? msg_len : fuzz::kTextCap;
  std::memcpy(host.exit_text, msg, n);
  host.exit_len = msg_len;
  host.exited = true;
  host.armed = false;
  std::longjmp(host.jmp, 1);
}

void Rf_warning(const char* /*fmt*/, ...) { ++fuzz::host.nwarning; }

void Rf_warningcall(void* /*call*/, const char* /*fmt*/, ...) { ++fuzz::host.nwarning; }

[[noreturn]] void Rf_error(const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "unexpected R error: ");
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "\n");
  std::abort();
}

void R_CheckUserInterrupt(void) {}

// Every malloc and calloc of the library comes here (-Wl,--wrap=malloc,
// --wrap=calloc): counted, and the one the target chose returns null as if
// memory had run out.
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t n, std::size_t size);

static bool fail_this_request() {
  using fuzz::host;
  ++host.nrequest;
  return host.fail_request_at != 0 && host.nrequest == host.fail_request_at;
}

void* __wrap_malloc(std::size_t size) {
  return fail_this_request() ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(std::size_t n, std::size_t size) {
  return fail_this_request() ? nullptr : __real_calloc(n, size);
}

int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  R_NaN = std::nan("");
  R_PosInf = HUGE_VAL;
  R_NegInf = -HUGE_VAL;
  R_NaReal = fuzz::from_bits(0x7ff00000000007a2ULL);
  R_NaInt = INT_MIN;
  fuzz::reset();
  return 0;
}

}  // extern "C"
