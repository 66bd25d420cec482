// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The robustness weights of the host's estimators. A score pair s with
// correction terms (c, A, a) has the centred, standardized pair
// z = A (s - a) and the norm r = |z|; its weight is one of
//
//   Huber-type   W = min(1, c / r)                            (robust/huber.h)
//   biweight     W = (1 - (r/c)^2)^2 for r < c, 0 from r = c on
//
// The first is the library's own rule and caps an observation's influence;
// the second (Tukey's biweight on |z|) is smooth, redescends and gives the
// observations beyond the bound no weight at all. The codes are the ones the
// R side passes (weight_kinds in R/correction-grid.R).
#pragma once

namespace vestrano {
namespace {

enum WeightKind { kHuberWeight = 0, kBiweight = 1 };

constexpr int kWeightKinds = 2;

inline bool weight_kind_ok(int kind) { return kind >= 0 && kind < kWeightKinds; }

// The biweight at r^2 = r2 and bound c, with its derivatives in r^2 and in c
// (W = (1 - q)^2, q = r^2/c^2: dW/dr^2 = -2 (1 - q)/c^2, dW/dc = 4 q (1 - q)/c).
// A ratio q that is not a number (a score that is not one) gives weight 0.
struct BiweightValue {
  double weight, d_r2, d_c;
};

inline BiweightValue biweight(double r2, double c) {
  const double cc = c * c;
  const double q = r2 / cc;
  if (!(q < 1.0)) return {0.0, 0.0, 0.0};
  const double u = 1.0 - q;
  return {u * u, -2.0 * u / cc, 4.0 * q * u / c};
}

}  // namespace
}  // namespace vestrano
