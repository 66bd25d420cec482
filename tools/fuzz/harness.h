// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// What every fuzz target shares: the recording stand-ins for R's printing and
// error exit (host.cpp), arrays that sit in their own heap block between
// poisoned guard cells, and generators that turn the fuzzer's bytes into the
// numbers a caller could pass: counts, means and dispersions of every sign,
// the special values, grids and tables, row indices inside and outside their
// range.
//
// A target calls a routine through returns_normally(): the routine either
// returns, or reaches rexit_, whose stand-in records the text and long-jumps
// back. The library keeps no object with a destructor alive across its error
// exit, so the jump skips no clean-up; LeakSanitizer would see it if it did.
//
// The library obtains its scratch with malloc and calloc, and the targets are
// linked with both wrapped (host.cpp): a target can make any one request of a
// call fail, and then expects either the same results (the routine did
// without the scratch) or the routine's own input-error exit, and no leak.
// AddressSanitizer fills every block that malloc returns with 0xbe bytes
// (ASAN_OPTIONS in the Makefile), so a read of scratch that was never
// written gives values that the bit-for-bit checks notice.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vestrano.h"

namespace fuzz {

// ---------------------------------------------------------------------------
// The host: what the stand-ins of intpr_ and rexit_ saw during one call.

constexpr int kMaxMessages = 1024;
constexpr std::size_t kTextCap = 64;

struct Message {
  char text[kTextCap];  // the label text, as many characters as were passed
  int nchar;            // the character count argument
  std::size_t len;      // the hidden length argument
  int ndata;            // the vector length argument
  int code;             // the first integer of the vector
};

struct Host {
  Message msg[kMaxMessages];
  int nmsg;  // messages printed (only the first kMaxMessages are kept)
  bool exited;
  char exit_text[kTextCap];
  std::size_t exit_len;
  int nwarning;          // warnings that R's mathematics library raised
  long nrequest;         // memory requests (malloc, calloc): the library's scratch
  long fail_request_at;  // this request (counted from 1) fails; 0: none
  bool armed;
  std::jmp_buf jmp;
};

extern Host host;

inline void reset() {
  host.nmsg = 0;
  host.exited = false;
  host.exit_len = 0;
  host.nwarning = 0;
  host.nrequest = 0;
  host.fail_request_at = 0;
  host.armed = false;
}

// Resets the host and makes the k-th scratch request of the next call fail.
inline void reset_failing_request(long k) {
  reset();
  host.fail_request_at = k;
}

// The messages of a call, to compare two calls (the first 16 of them).
struct Printed {
  int n;
  int code[16];
  char label[16][8];
};

inline Printed printed() {
  Printed p;
  p.n = host.nmsg;
  for (int k = 0; k < 16 && k < host.nmsg; ++k) {
    p.code[k] = host.msg[k].code;
    std::memcpy(p.label[k], host.msg[k].text, 8);
  }
  return p;
}

inline bool same_printed(const Printed& a, const Printed& b) {
  if (a.n != b.n) return false;
  for (int k = 0; k < 16 && k < a.n; ++k)
    if (a.code[k] != b.code[k] || std::memcmp(a.label[k], b.label[k], 8) != 0) return false;
  return true;
}

// Runs fn; false when it ended through rexit_.
template <class Fn>
bool returns_normally(Fn&& fn) {
  host.exited = false;
  host.armed = true;
  if (setjmp(host.jmp) != 0) {
    host.armed = false;
    return false;
  }
  fn();
  host.armed = false;
  return true;
}

// Failing scratch requests are tried unless FUZZ_SCRATCH_FAILURES=0 is set.
inline bool scratch_failures() {
  static const bool on = [] {
    const char* v = std::getenv("FUZZ_SCRATCH_FAILURES");
    return v == nullptr || std::strcmp(v, "0") != 0;
  }();
  return on;
}

// What a call made with one failing scratch request did.
struct Injected {
  bool returned;
  Printed printed;
  char exit_text[kTextCap];
  std::size_t exit_len;
};

// Runs fn with its k-th scratch request failing, and leaves the host as it
// was before (the first call's record stays for the target's checks).
template <class Fn>
Injected run_failing(long k, Fn&& fn) {
  static Host saved;
  saved = host;
  reset_failing_request(k);
  Injected r;
  r.returned = returns_normally(fn);
  r.printed = printed();
  std::memcpy(r.exit_text, host.exit_text, kTextCap);
  r.exit_len = host.exit_len;
  host = saved;
  return r;
}

// A call whose scratch request failed either returned or ended with the
// routine's own input error.
inline bool failed_with(const Injected& r, const char* label) {
  return !r.returned && r.exit_len == 36 &&
         std::memcmp(r.exit_text, "Input parameter error(s) in ", 28) == 0 &&
         std::memcmp(r.exit_text + 28, label, 8) == 0;
}

// ---------------------------------------------------------------------------
// Failures: print what went wrong and abort, which libFuzzer reports as a
// crash with the input that caused it.

[[noreturn]] inline void fail(const char* file, int line, const char* cond, const char* what) {
  std::fprintf(stderr, "\n*** check failed at %s:%d: %s\n*** %s\n", file, line, cond, what);
  std::abort();
}

#define FUZZ_CHECK(cond, what)                                    \
  do {                                                            \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, (what)); \
  } while (0)

inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Bit-for-bit equality (a not-a-number equals itself).
inline bool same(double a, double b) { return bits_of(a) == bits_of(b); }

// ---------------------------------------------------------------------------
// Guarded arrays. Each array is its own heap block: kGuard cells before and
// after the data hold a sentinel and are poisoned, so AddressSanitizer stops
// at the first access outside the data, and the guards are compared again
// when the array is released. The data cells start as the sentinel too, so a
// target can tell which outputs a routine wrote.

template <class T>
struct Sentinel;
template <>
struct Sentinel<double> {
  static double value() { return from_bits(0x7ff8deadbeef0001ULL); }  // a NaN no input carries
  static bool is(double v) { return bits_of(v) == 0x7ff8deadbeef0001ULL; }
};
template <>
struct Sentinel<int> {
  static int value() { return -1094795586; }  // 0xbebebebe
  static bool is(int v) { return v == -1094795586; }
};
template <>
struct Sentinel<char> {
  static char value() { return static_cast<char>(0xa5); }
  static bool is(char v) { return v == static_cast<char>(0xa5); }
};

template <class T>
class Buf {
 public:
  static constexpr std::size_t kGuard = 4;

  Buf(long long n, const char* name) : n_(n > 0 ? static_cast<std::size_t>(n) : 0), name_(name) {
    base_ = static_cast<T*>(std::malloc(sizeof(T) * (n_ + 2 * kGuard)));
    if (base_ == nullptr) std::abort();
    for (std::size_t i = 0; i < n_ + 2 * kGuard; ++i) base_[i] = Sentinel<T>::value();
    poison();
  }
  ~Buf() {
    check_guards();
    unpoison();
    std::free(base_);
  }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;

  T* data() { return base_ + kGuard; }
  const T* data() const { return base_ + kGuard; }
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return base_[kGuard + i]; }
  const T& operator[](std::size_t i) const { return base_[kGuard + i]; }
  bool untouched(std::size_t i) const { return Sentinel<T>::is(base_[kGuard + i]); }
  bool all_untouched() const {
    for (std::size_t i = 0; i < n_; ++i)
      if (!untouched(i)) return false;
    return true;
  }

  void check_guards() {
    unpoison();
    for (std::size_t i = 0; i < kGuard; ++i) {
      FUZZ_CHECK(Sentinel<T>::is(base_[i]), name_);
      FUZZ_CHECK(Sentinel<T>::is(base_[kGuard + n_ + i]), name_);
    }
    poison();
  }

 private:
  void poison() {
    ASAN_POISON_MEMORY_REGION(base_, kGuard * sizeof(T));
    ASAN_POISON_MEMORY_REGION(base_ + kGuard + n_, kGuard * sizeof(T));
  }
  void unpoison() { ASAN_UNPOISON_MEMORY_REGION(base_, (n_ + 2 * kGuard) * sizeof(T)); }

  T* base_;
  std::size_t n_;
  const char* name_;
};

// ---------------------------------------------------------------------------
// Generators. When the fuzzer's bytes run out every draw gives its first
// case, so the first case of each is the ordinary one: an empty input is a
// small, usable problem, and the unusual cases are a mutation away.

// Largest term count trunc(y - 1) that a generated count may have below the
// int range: a count of m terms costs m divisions, so the fuzzer keeps them
// affordable. Counts of 2^31 + 1 and more (closed form) are always allowed.
constexpr double kCheapTerms = 5000.0;
constexpr double kBeyondTableTerms = 2097152.0 + 4096.0;  // just past the running-sum table
constexpr double kFirstClosedForm = 2147483649.0;         // 2^31 + 1: trunc(y - 1) = 2^31

class Draw {
 public:
  Draw(const std::uint8_t* data, std::size_t size) : p_(data, size) {}

  int choice(int k) { return p_.ConsumeIntegralInRange<int>(0, k - 1); }
  bool coin() { return p_.ConsumeBool(); }
  int integer(int lo, int hi) { return p_.ConsumeIntegralInRange<int>(lo, hi); }
  int any_int() { return p_.ConsumeIntegral<int>(); }
  double unit() { return p_.ConsumeProbability<double>(); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  std::uint8_t byte() { return p_.ConsumeIntegral<std::uint8_t>(); }

  // Any double, from raw bits. A not-a-number is replaced by one of four
  // fixed ones, so that no input (quieted or not) carries the sentinel's
  // payload into an output.
  double raw() {
    const std::uint64_t b = p_.ConsumeIntegral<std::uint64_t>();
    const double v = from_bits(b);
    if (!std::isnan(v)) return v;
    const std::uint64_t nans[] = {0x7ff8000000000000ULL, 0xfff8000000000000ULL,
                                  0x7ff0000000000001ULL, 0x7ff00000000007a2ULL};
    return from_bits(nans[b & 3]);
  }

  double special() {
    switch (choice(8)) {
      case 0: return HUGE_VAL;
      case 1: return -HUGE_VAL;
      case 2: return std::nan("");
      case 3: return -std::nan("");
      case 4: return from_bits(0x7ff0000000000001ULL);  // signalling payload
      case 5: return from_bits(0x7ff00000000007a2ULL);  // R's NA_real_
      case 6: return DBL_MAX;
      default: return -DBL_MAX;
    }
  }

  // A count: whole, fractional, negative, 0, 1, huge, infinite or not a
  // number. max_terms bounds the term count of counts below 2^31 + 1.
  double count(double max_terms = kCheapTerms) {
    double y = 0.0;
    switch (choice(20)) {
      case 6: y = coin() ? 0.0 : -0.0; break;
      case 7: y = 1.0; break;
      case 8: {
        const double edge[] = {2.0, 2.9, 1.5, 1.9999999999999998, 3.0000000000000004, 0.5};
        y = edge[choice(6)];
        break;
      }
      case 9: y = integer(0, 30) + unit(); break;
      case 10: y = -(integer(0, 30) + unit()); break;
      case 11: y = integer(13, static_cast<int>(std::fmin(max_terms, kCheapTerms))); break;
      case 12:
        // Counts past the running-sum table (about two million terms each):
        // in one input out of eight, two at most, or the targets slow to a
        // crawl.
        if (large_left_ < 0) large_left_ = choice(8) == 7 ? 2 : 0;
        if (max_terms >= kBeyondTableTerms && large_left_ > 0 && choice(4) == 0) {
          --large_left_;
          y = integer(2097152, static_cast<int>(kBeyondTableTerms)) + (coin() ? 0.5 : 0.0);
        } else {
          y = integer(0, 40);
        }
        break;
      case 13: {
        const double huge[] = {kFirstClosedForm,
                               kFirstClosedForm + 0.5,
                               4294967296.0,
                               1e10,
                               9007199254740992.0,
                               1e18,
                               1e300,
                               DBL_MAX};
        y = coin() ? huge[choice(8)] : std::ldexp(1.0 + unit(), integer(32, 1023));
        break;
      }
      case 14: y = HUGE_VAL; break;
      case 15: y = -HUGE_VAL; break;
      case 16: y = coin() ? std::nan("") : special(); break;
      case 17: y = raw(); break;
      case 18: y = integer(0, 200); break;
      default: y = integer(0, 12); break;
    }
    return tame(y, max_terms);
  }

  // Keeps a count's term count within max_terms below the closed-form range.
  static double tame(double y, double max_terms) {
    if (std::isfinite(y) && y >= 2.0 && y < kFirstClosedForm && std::trunc(y - 1.0) > max_terms)
      y = std::fmod(y, max_terms);
    return y;
  }

  double mean() {
    switch (choice(14)) {
      case 5: return uniform(0.0, 1e-3);
      case 6: return coin() ? 0.0 : -0.0;
      case 7: return uniform(-50.0, 0.0);
      case 8: return coin() ? 1e300 : (coin() ? DBL_MAX : 1e20);
      case 9: return coin() ? 5e-324 : 1e-310;
      case 10: return HUGE_VAL;
      case 11: return -HUGE_VAL;
      case 12: return special();
      case 13: return raw();
      default: return uniform(0.01, 50.0);
    }
  }

  double dispersion() {
    switch (choice(15)) {
      case 5: return coin() ? 1e-300 : (coin() ? 1e-12 : 5e-324);
      case 6: return coin() ? 0.0 : -0.0;
      case 7: return uniform(-3.0, 0.0);
      case 8: return -1.0 / integer(1, 20);  // alpha j + 1 = 0 for one term j
      case 9: return coin() ? 1e300 : 1e20;
      case 10: return 1e-8;
      case 11: return HUGE_VAL;
      case 12: return -HUGE_VAL;
      case 13: return special();
      case 14: return raw();
      default: return uniform(0.01, 5.0);
    }
  }

  // Weights, factors, right-hand sides, table entries.
  double real() {
    switch (choice(10)) {
      case 4: return 0.0;
      case 5: return 1.0;
      case 6: return coin() ? 1e300 : -1e300;
      case 7: return coin() ? HUGE_VAL : -HUGE_VAL;
      case 8: return special();
      case 9: return raw();
      default: return uniform(-10.0, 10.0);
    }
  }

  // A tolerance: the library's own, zero, negative, tiny, loose, special.
  double tolerance() {
    switch (choice(8)) {
      case 2: return 0.0;
      case 3: return -1.0;
      case 4: return uniform(1e-12, 1e-3);
      case 5: return uniform(0.0, 10.0);
      case 6: return special();
      case 7: return raw();
      default: return 4.930381e-32;
    }
  }

  // A number of observations or rows: mostly small, up to max, sometimes 0
  // or negative.
  int size(int max) {
    const int k = choice(16);
    if (k == 14) return 0;
    if (k == 15) {
      const int neg[] = {-1, -7, INT_MIN};
      return neg[choice(3)];
    }
    if (k == 9) return integer(1, max);
    if (k >= 10) return integer(1, max < 40 ? max : 40);
    return integer(1, 8);
  }

  // A number of grid nodes: mostly 2 to 10, sometimes more, sometimes too few.
  int nodes() {
    switch (choice(12)) {
      case 11: return integer(-3, 1);
      case 10: return integer(11, 30);
      default: return integer(2, 10);
    }
  }

  // An integer limit (nscan, maxit) of every sign, its magnitude capped.
  int limit(int cap) {
    switch (choice(8)) {
      case 7: return choice(4) == 0 ? INT_MIN : integer(-cap, 1);
      case 6: return integer(2, 4);
      case 5: return 0;
      case 4: return 1;
      default: return integer(2, cap);
    }
  }

 private:
  FuzzedDataProvider p_;
  int large_left_ = -1;  // large counts still allowed; -1: not decided yet
};

// ---------------------------------------------------------------------------
// Grids and tables.

struct Axis {
  double lo, hi;
};

// Bounds of one axis: ordered (mostly), equal, reversed, not a number,
// infinite or anything.
inline Axis draw_axis(Draw& d, double scale) {
  switch (d.choice(12)) {
    case 7: {
      const double v = d.uniform(0.0, scale);
      return {v, v};
    }
    case 8: {
      const double lo = d.uniform(0.0, scale);
      return {lo, lo - d.uniform(0.01, scale)};
    }
    case 9: {
      const double v = d.uniform(0.0, scale);
      switch (d.choice(3)) {
        case 0: return {std::nan(""), v};
        case 1: return {v, std::nan("")};
        default: return {std::nan(""), std::nan("")};
      }
    }
    case 10: {
      const double v = d.uniform(0.0, scale);
      switch (d.choice(3)) {
        case 0: return {-HUGE_VAL, v};
        case 1: return {v, HUGE_VAL};
        default: return {-HUGE_VAL, HUGE_VAL};
      }
    }
    case 11: return {d.raw(), d.raw()};
    default: {
      const double lo = d.uniform(-0.1 * scale, 0.5 * scale);
      return {lo, lo + d.uniform(0.05, scale)};
    }
  }
}

// Node values: equally spaced from the bounds (mostly), with a repeated node
// (a zero-width cell), or anything.
inline void draw_nodes(Draw& d, Buf<double>& g, const Axis& ax) {
  const std::size_t n = g.size();
  const int mode = d.choice(8);
  for (std::size_t k = 0; k < n; ++k) {
    if (mode <= 5) {
      g[k] = n == 1 ? ax.lo
                    : (k + 1 == n ? ax.hi
                                  : ax.lo + (ax.hi - ax.lo) * static_cast<double>(k) /
                                                static_cast<double>(n - 1));
    } else if (mode == 6) {
      g[k] = d.uniform(-5.0, 50.0);
    } else {
      g[k] = d.raw();
    }
  }
  if (mode == 5 && n >= 2) {
    const std::size_t k = static_cast<std::size_t>(d.integer(1, static_cast<int>(n) - 1));
    g[k] = g[k - 1];
  }
}

inline void draw_table(Draw& d, Buf<double>& t, const Buf<double>& agrid,
                       const Buf<double>& mgrid) {
  const std::size_t na = agrid.size();
  const std::size_t nm = mgrid.size();
  const int mode = d.choice(7);
  const double c0 = d.uniform(-5.0, 5.0);
  const double ca = d.uniform(-2.0, 2.0);
  const double cm = d.uniform(-0.2, 0.2);
  for (std::size_t j = 0; j < nm; ++j) {
    for (std::size_t i = 0; i < na; ++i) {
      double v;
      switch (mode) {
        case 0: v = c0; break;
        case 1: v = c0 + ca * agrid[i] + cm * mgrid[j]; break;
        case 2: v = d.uniform(-5.0, 5.0); break;
        case 3: v = d.choice(16) == 0 ? d.special() : d.uniform(-5.0, 5.0); break;
        case 4: v = d.real(); break;
        case 5: v = 0.0; break;
        default: v = d.uniform(0.5, 3.0); break;
      }
      t[i + j * na] = v;
    }
  }
}

// The grid arguments of the lookups and the equations that use them.
struct GridArgs {
  Buf<double> alo, ahi, mlo, mhi;
  Buf<int> na, nm;
  Buf<double> agrid, mgrid;
  Buf<double> tc, tm11, tm12, tm21, tm22, tv1, tv2;

  static long long cells(int na, int nm) {
    return static_cast<long long>(na > 0 ? na : 0) * static_cast<long long>(nm > 0 ? nm : 0);
  }

  GridArgs(Draw& d, int nna, int nnm)
      : alo(1, "alo"),
        ahi(1, "ahi"),
        mlo(1, "mlo"),
        mhi(1, "mhi"),
        na(1, "na"),
        nm(1, "nm"),
        agrid(nna, "agrid"),
        mgrid(nnm, "mgrid"),
        tc(cells(nna, nnm), "tc"),
        tm11(cells(nna, nnm), "tm11"),
        tm12(cells(nna, nnm), "tm12"),
        tm21(cells(nna, nnm), "tm21"),
        tm22(cells(nna, nnm), "tm22"),
        tv1(cells(nna, nnm), "tv1"),
        tv2(cells(nna, nnm), "tv2") {
    na[0] = nna;
    nm[0] = nnm;
    const Axis a = draw_axis(d, 2.0);
    const Axis m = draw_axis(d, 50.0);
    alo[0] = a.lo;
    ahi[0] = a.hi;
    mlo[0] = m.lo;
    mhi[0] = m.hi;
    draw_nodes(d, agrid, a);
    draw_nodes(d, mgrid, m);
    Buf<double>* t[7] = {&tc, &tm11, &tm12, &tm21, &tm22, &tv1, &tv2};
    for (Buf<double>* p : t) draw_table(d, *p, agrid, mgrid);
  }

  // The grid conditions that the lookups rely on: two nodes per axis at
  // least, and ordered bounds (a not-a-number bound is not ordered).
  bool usable() const { return na[0] >= 2 && nm[0] >= 2 && alo[0] < ahi[0] && mlo[0] < mhi[0]; }

  // The location status of a point, from the comparisons that define it; a
  // not-a-number coordinate counts as below its range.
  int expected_status(double mu, double alpha) const {
    int s = 0;
    if (alpha < alo[0] || std::isnan(alpha)) s = 1;
    if (alpha > ahi[0]) s = 2;
    if (mu < mlo[0] || std::isnan(mu)) s = 3;
    if (mu > mhi[0]) s = 4;
    return s;
  }
};

// A coordinate for lookups: on the bounds or the nodes, just inside or
// outside them, anywhere in or around the range, or anything.
inline double draw_coordinate(Draw& d, double lo, double hi, const Buf<double>& nodes) {
  switch (d.choice(12)) {
    case 0: return lo;
    case 1: return hi;
    case 2:
      return nodes.size()
                 ? nodes[static_cast<std::size_t>(d.integer(0, static_cast<int>(nodes.size()) - 1))]
                 : lo;
    case 3: return std::nextafter(hi, -HUGE_VAL);
    case 4: return std::nextafter(hi, HUGE_VAL);
    case 5: return std::nextafter(lo, -HUGE_VAL);
    case 6: return lo - d.uniform(0.0, 10.0);
    case 7: return hi + d.uniform(0.0, 10.0);
    case 8: return d.special();
    case 9: return d.raw();
    default: return lo + (hi - lo) * d.unit();
  }
}

// Row indices for n observations over nmu rows; with bad set, some lie
// outside 1..nmu.
inline void draw_rows(Draw& d, Buf<int>& idx, int nmu, bool bad) {
  const std::size_t n = idx.size();
  for (std::size_t i = 0; i < n; ++i) idx[i] = nmu >= 1 ? d.integer(1, nmu) : d.integer(-2, 3);
  if (bad && n > 0) {
    const int k = d.integer(1, 3);
    for (int q = 0; q < k; ++q) {
      const int above = nmu >= 0 && nmu < INT_MAX - 7 ? nmu + 1 : 0;
      const int outside[] = {0, -1, above, INT_MAX, INT_MIN, nmu > 0 ? -nmu : -3, above + 6};
      idx[static_cast<std::size_t>(d.integer(0, static_cast<int>(n) - 1))] = outside[d.choice(7)];
    }
  }
}

// The observations of the robust dispersion equation and its solver: n
// counts (at most max_terms terms below 2^31 + 1), nmu row means on or
// around the grid's nodes or anything, row indices (some outside 1..nmu now
// and then), weights and the warning switch.
struct ObservationArgs {
  Buf<double> y, mu;
  Buf<int> idx, n, nmu;
  Buf<double> w;
  Buf<int> iwarn;

  ObservationArgs(Draw& d, const GridArgs& g, int nn, int rows, double max_terms)
      : y(nn, "y"),
        mu(rows, "mu"),
        idx(nn, "idx"),
        n(1, "n"),
        nmu(1, "nmu"),
        w(nn, "w"),
        iwarn(1, "iwarn") {
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = d.count(max_terms);
    for (std::size_t r = 0; r < mu.size(); ++r)
      mu[r] = d.coin() ? draw_coordinate(d, g.mlo[0], g.mhi[0], g.mgrid) : d.mean();
    draw_rows(d, idx, rows, d.choice(4) == 3);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = d.coin() ? 1.0 : d.real();
    n[0] = nn;
    nmu[0] = rows;
    const int flags[] = {0, 1, 2, -1};
    iwarn[0] = flags[d.choice(4)];
  }
};

// The row indices are usable: every idx(i) within 1..nmu (so nmu >= 1 when
// there are observations).
inline bool rows_usable(const Buf<int>& idx, int n, int nmu) {
  if (n >= 1 && nmu <= 0) return false;
  for (int i = 0; i < n; ++i)
    if (idx[static_cast<std::size_t>(i)] < 1 || idx[static_cast<std::size_t>(i)] > nmu)
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// Outcome checks shared by the targets.

// The call ended through the input-error exit with the 36-character text of
// the label, and printed nothing first.
inline void expect_input_error(const char* label) {
  FUZZ_CHECK(host.exited, "a broken precondition must end the call");
  FUZZ_CHECK(host.exit_len == 36, "the error text is 36 characters");
  FUZZ_CHECK(std::memcmp(host.exit_text, "Input parameter error(s) in ", 28) == 0, "error prefix");
  FUZZ_CHECK(std::memcmp(host.exit_text + 28, label, 8) == 0, "error label");
  FUZZ_CHECK(host.nmsg == 0, "nothing is printed before the error");
}

// Message k is the warning "<label>: warning no" with its code.
inline bool is_warning(int k, const char* label) {
  const Message& m = host.msg[k];
  return m.nchar == 20 && m.len == 20 && m.ndata == 1 && std::memcmp(m.text, label, 8) == 0 &&
         std::memcmp(m.text + 8, ": warning no", 12) == 0;
}

// The number of score-sum terms a set of counts costs when each is summed on
// its own; the reference checks of a target stay within a budget.
inline double terms_of(double y) {
  if (!(y >= 2.0) || !(y < kFirstClosedForm)) return 0.0;
  return std::trunc(y - 1.0);
}

}  // namespace fuzz
