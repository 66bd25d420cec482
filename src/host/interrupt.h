// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// How the host helpers ask whether the user wants to stop, and how they stop.
// R_CheckUserInterrupt() long-jumps when the user interrupted; inside
// R_ToplevelExec() it jumps only to the top level that call sets up, so the
// helper's frames (and the scratch they hold) are left normally. That check
// takes the interrupt, and R's condition handlers do not see it there: once
// everything is released the helper raises it again with raise_interrupt(),
// as R's own interrupt.
#pragma once

#include <R_ext/Utils.h>
#include <Rinternals.h>

// R_interrupts_pending, the flag R's signal handler sets, is declared for
// packages in the graphics engine's headers (its device macros read it);
// they need Rinternals.h before them.
#include <R_ext/GraphicsEngine.h>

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

// The interrupt that user_interrupted() met, raised again as R raises an
// interrupt of its own: set pending once more, R's check signals a condition
// of class "interrupt" (which tryCatch(interrupt = ) sees, and an error
// handler does not catch) and jumps out of the evaluation. Called with
// nothing of the helper's alive: no object with a destructor, nothing
// protected. The error at the end is reached only when a calling handler
// resumed the computation, which the helper has already abandoned.
[[noreturn]] inline void raise_interrupt() {
  R_interrupts_pending = 1;
  R_CheckUserInterrupt();
  Rf_error("interrupted");
}

}  // namespace
}  // namespace vestrano
