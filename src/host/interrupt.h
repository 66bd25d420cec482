// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// How the host helpers ask whether the user wants to stop. R_CheckUserInterrupt()
// long-jumps when the user interrupted; inside R_ToplevelExec() it jumps only to
// the top level that call sets up, so the helper's frames (and the scratch they
// hold) are left normally, and the helper raises its error once they are gone.
#pragma once

#include <R_ext/Utils.h>
#include <Rinternals.h>

namespace vestrano {
namespace {

// Long loops ask every kInterruptEvery iterations.
constexpr int kInterruptEvery = 1 << 16;

inline void check_interrupt(void*) { R_CheckUserInterrupt(); }

// True when the user asked to stop. The argument lets the plain cores take
// it as a callback bool(*)(void*).
inline bool user_interrupted(void* = nullptr) {
  return R_ToplevelExec(check_interrupt, nullptr) == FALSE;
}

}  // namespace
}  // namespace vestrano
