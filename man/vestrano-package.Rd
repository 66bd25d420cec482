\name{vestrano-package}
\alias{vestrano-package}
\alias{vestrano}
\docType{package}
\title{Robust Estimation Kernels for the Negative Binomial Model}
\description{
  Native kernels for robust estimation in the negative binomial model with
  mean \eqn{\mu}{mu} and dispersion \eqn{\alpha}{alpha} (variance
  \eqn{\mu + \alpha\mu^2}{mu + alpha * mu^2}; \pkg{MASS} uses
  \eqn{\theta = 1/\alpha}{theta = 1/alpha}), with an R interface of thin
  checked wrappers.
}
\details{
  The R functions validate their arguments, call one of the ten native
  routines that the package registers for \code{.Fortran}, and return the
  results as R objects:
  \tabular{ll}{
    \code{\link{nb_scores}} \tab mean and dispersion scores of counts (\code{sb1})\cr
    \code{\link{nb_dispersion_ml}} \tab maximum-likelihood dispersion (\code{rgfleqml})\cr
    \code{\link{correction_grid}} \tab the grid and tables of correction terms\cr
    \code{\link{nb_correction_terms}} \tab terms interpolated at points (\code{ftitaab}, \code{ftitaabn})\cr
    \code{\link{nb_robust_equation}} \tab robust dispersion equation (\code{eqalpha}, \code{meqalpha})\cr
    \code{\link{nb_dispersion_robust}} \tab robust dispersion (\code{rgfleq3})\cr
    \code{\link{nb_joint_equations}} \tab joint robust equations for the mean (\code{eq1eq2})\cr
  }
  The routines report numerical conditions (a point outside the correction
  grid, an iteration limit, no root) as numbered warnings; the wrappers raise
  them as R warnings of class \code{"vestrano_warning"}, described in
  \link{vestrano_warning}. The routines can still be called directly with
  \code{.Fortran(..., PACKAGE = "vestrano")}, and native code of other
  packages can use them through the header \file{vestrano.h}
  (\code{LinkingTo: vestrano}).
}
\seealso{
  \code{\link[MASS]{theta.ml}} in package \pkg{MASS} for the
  maximum-likelihood dispersion (as \eqn{\theta = 1/\alpha}{theta = 1/alpha}).
}
\examples{
set.seed(1)
mu <- rep(c(2, 5, 10), 20)
y <- rnbinom(length(mu), mu = mu, size = 2)
fit <- nb_dispersion_ml(y, mu)
fit
}
\keyword{package}
