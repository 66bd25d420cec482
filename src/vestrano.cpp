// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The kernels live in the subsystem folders:
//   frame/   registration with R and the messages
//   nb/      scores, maximum-likelihood dispersion equation and solver,
//            distribution wrappers
//   tables/  grid location and bilinear lookup of the correction tables
//   robust/  robust dispersion equations and solver
//   joint/   joint robust equations for the mean
// This file sits at the top of src/ so that R links the library with the C++
// driver.
