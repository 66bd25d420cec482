// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The sums S(m) = sum_{j=1..m} j/(alpha j + 1) of many counts at one alpha.
//
// S is accumulated in increasing j starting from 0, so the running sum after m
// terms of a longer sum is, bit for bit, S(m): one pass up to the largest
// count gives the sums of all counts, the same doubles as one loop per count,
// at the cost of the largest count instead of the sum of all counts.
//
// Scratch: a code per observation (TermCodes, n ints, kept for all the
// evaluations of a solve, and the list of observations whose counts the table
// does not hold); per evaluation, a table of the running sums
// S(0..min(M, kTableCap)), M the largest term count, and the sums of the
// listed observations: those above the cap come from continuing the running
// sum over their term counts in increasing order. All are released with
// their objects. Without the scratch each count is summed on its own, which
// gives the same values.
#pragma once

#include <algorithm>
#include <cstddef>

#include "frame/scratch.h"
#include "nb/scores.h"

namespace vestrano {
namespace {

// 2^21 running sums: 16 MiB at most.
constexpr int kTableCap = 1 << 21;

// How the sum of every observation's count is found, worked out once for all
// the evaluations of a solve (the counts do not change with alpha): a code
// per observation, its term count when that is at most kTableCap, otherwise
// -(k + 1) with k its place in the list of the other ("special") observations.
// stored() is false when the scratch could not be obtained.
//
// A host helper that needs the sums only of counts with at most `cap` terms
// gives the cap: every other count gets the code 0 (the sum S(0) = 0, which
// that caller does not read), so the table stops at the cap and the list is
// empty. The library's routines give none.
constexpr int kNoCap = -1;

class TermCodes {
 public:
  TermCodes(const double* y, int n, int cap = kNoCap) noexcept
      : y_(y), n_(n > 0 ? n : 0), cap_(cap) {
    if (!code_.reset(static_cast<std::size_t>(n_))) return;
    // One pass over the counts; a second, over the codes only, when some
    // counts need the list.
    std::size_t nspecial = 0;
    for (int i = 0; i < n_; ++i) {
      const int m = capped(term_count(y[i]));
      if (m > mmax_) mmax_ = m;
      if (m == kNotLoop || m > kTableCap) ++nspecial;
      code_[static_cast<std::size_t>(i)] = m;
    }
    if (!special_.reset(nspecial)) return;
    std::size_t k = 0;
    for (int i = 0; nspecial > 0 && i < n_; ++i) {
      int& c = code_[static_cast<std::size_t>(i)];
      if (c == kNotLoop || c > kTableCap) {
        special_[k] = i;
        ++k;
        c = -static_cast<int>(k);
      }
    }
    stored_ = true;
  }

  TermCodes(const TermCodes&) = delete;
  TermCodes& operator=(const TermCodes&) = delete;

  bool stored() const { return stored_; }
  const double* y() const { return y_; }
  int n() const { return n_; }
  int mmax() const { return mmax_; }
  int code(int i) const { return code_[static_cast<std::size_t>(i)]; }
  std::size_t nspecial() const { return special_.size(); }
  int special(std::size_t k) const { return special_[k]; }

  // The sum of observation i's count on its own, as the codes give it (0
  // beyond the cap): for use without the scratch.
  double own_sum(int i, double alpha) const {
    const double y = y_[i];
    return capped(term_count(y)) == 0 ? 0.0 : plain_sum(y, alpha);
  }

 private:
  int capped(int m) const { return cap_ != kNoCap && (m == kNotLoop || m > cap_) ? 0 : m; }

  const double* y_;
  int n_;
  int cap_;
  int mmax_ = 0;
  bool stored_ = false;
  Scratch<int> code_;
  Scratch<int> special_;  // observation of each special code
};

struct TermPlace {
  int m;
  int k;  // special place
};

struct TermPlaceLess {
  bool operator()(const TermPlace& a, const TermPlace& b) const { return a.m < b.m; }
};

// The sums of the counts of a TermCodes at one alpha. ok() is false when the
// scratch could not be obtained; callers then sum each count with plain_sum().
class CountSums {
 public:
  CountSums(const TermCodes& tc, double alpha) noexcept {
    if (!tc.stored()) return;
    const int top = tc.mmax() < kTableCap ? tc.mmax() : kTableCap;
    if (!table_.reset(static_cast<std::size_t>(top) + 1)) return;
    const std::size_t nspecial = tc.nspecial();
    if (!special_.reset(nspecial)) return;
    double s = 0.0;
    table_[0] = s;
    for (int j = 1; j <= top; ++j) {
      s += sum_term(j, alpha);
      table_[static_cast<std::size_t>(j)] = s;
    }
    if (nspecial > 0 && !fill_special(tc, alpha, top, s)) return;
    ok_ = true;
  }

  CountSums(const CountSums&) = delete;
  CountSums& operator=(const CountSums&) = delete;

  bool ok() const { return ok_; }

  // S of the observation whose code (TermCodes::code) is given.
  double operator()(int code) const {
    return code >= 0 ? table_[static_cast<std::size_t>(code)]
                     : special_[static_cast<std::size_t>(-(code + 1))];
  }

 private:
  // Counts with more terms than the table: their term counts in increasing
  // order, summed by continuing the running sum s = S(top) from j = top + 1.
  // The others take plain_sum() (the closed form, or not a number).
  bool fill_special(const TermCodes& tc, double alpha, int top, double s) {
    const std::size_t nspecial = tc.nspecial();
    Scratch<TermPlace> beyond;
    if (!beyond.reset(nspecial)) return false;
    std::size_t nbeyond = 0;
    for (std::size_t k = 0; k < nspecial; ++k) {
      const double y = tc.y()[tc.special(k)];
      const int m = term_count(y);
      if (m == kNotLoop) {
        special_[k] = plain_sum(y, alpha);
      } else {
        beyond[nbeyond] = {m, static_cast<int>(k)};
        ++nbeyond;
      }
    }
    std::sort(beyond.data(), beyond.data() + nbeyond, TermPlaceLess());
    int j = top;
    for (std::size_t q = 0; q < nbeyond; ++q) {
      while (j < beyond[q].m) {
        ++j;
        s += sum_term(j, alpha);
      }
      special_[static_cast<std::size_t>(beyond[q].k)] = s;
    }
    return true;
  }

  bool ok_ = false;
  Scratch<double> table_;
  Scratch<double> special_;
};

// Calls body(sum_of), where sum_of(i) is the sum S of observation i's count
// at alpha: from the running sums, or, when their scratch cannot be
// obtained, one loop per count. Both give the same doubles, so this is the
// only place that chooses between them.
template <class Body>
inline void with_count_sums(const TermCodes& codes, double alpha, Body&& body) {
  const CountSums sums(codes, alpha);
  if (sums.ok()) {
    body([&](int i) { return sums(codes.code(i)); });
  } else {
    body([&](int i) { return codes.own_sum(i, alpha); });
  }
}

}  // namespace
}  // namespace vestrano
