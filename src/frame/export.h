// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Linkage of the library's entry points. The shared object exports exactly the
// fourteen names declared in inst/include/vestrano.h; each definition carries
// VESTRANO_EXPORT, and everything else in the library has internal linkage.
//
// Every translation unit includes this header first, so it also fixes how the
// compiler may treat floating-point expressions: each operation of the
// formulas is rounded on its own, never fused into a multiply-add, on every
// target (GCC contracts a*b + c by default where the target has FMA).
#pragma once

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <R_ext/Visibility.h>

#define VESTRANO_EXPORT extern "C" attribute_visible

// For the few lambdas of hot loops that GCC would otherwise call rather than
// inline (a call returning a whole row record through memory).
#if defined(__GNUC__)
#define VESTRANO_INLINE __attribute__((always_inline))
#else
#define VESTRANO_INLINE
#endif
