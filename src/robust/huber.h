// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The Huber-type robustness weight of a score pair s with correction terms
// (c, amat, avec):
//
//   d = s - avec,  z = amat d,  weight = min(1, c / |z|),
//
// where a ratio that is not a number gives 1 (0/0: a zero bound at a zero
// norm), and a zero norm with a positive bound gives an infinite ratio and so
// 1. The robust dispersion equations and the joint equations use this one
// rule.
#pragma once

#include <cmath>

#include "nb/scores.h"
#include "tables/terms.h"

namespace vestrano {
namespace {

// The centred pair and its weight.
struct RobustWeight {
  double d1, d2;  // s - avec
  double weight;
};

// The value x, kept as a value of its own: a weight min(1, ratio) that
// GCC may otherwise fold into the product that follows it (ratio w or w),
// a branch that mispredicts at the down-weighted observations, where the
// minimum alone is one branch-free instruction. No code is emitted.
inline double as_computed(double x) {
#if defined(__GNUC__) && defined(__SSE2__)
  __asm__("" : "+x"(x));
#endif
  return x;
}

inline RobustWeight huber_weight(const ScorePair& s, const CorrectionTerms& t) {
  const double d1 = s.s1 - t.avec[0];
  const double d2 = s.s2 - t.avec[1];
  const double z1 = t.amat[0] * d1 + t.amat[2] * d2;
  const double z2 = t.amat[1] * d1 + t.amat[3] * d2;
  const double norm = std::sqrt(z1 * z1 + z2 * z2);
  const double ratio = t.c / norm;
  return {d1, d2, as_computed(ratio < 1.0 ? ratio : 1.0)};
}

}  // namespace
}  // namespace vestrano
