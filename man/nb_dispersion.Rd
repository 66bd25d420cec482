\name{nb_dispersion}
\alias{nb_dispersion_ml}
\alias{nb_dispersion_robust}
\alias{print.vestrano_dispersion}
\title{Maximum-Likelihood and Robust Dispersion Estimates}
\description{
  Solve the maximum-likelihood or the robust estimating equation of the
  negative binomial dispersion for given means.
}
\usage{
nb_dispersion_ml(y, mu, idx = NULL, rhs = 0, lower = 0.001, upper = 10,
                 nscan = 100L, tol = 1e-8, maxit = 100L)

nb_dispersion_robust(y, mu, grid, idx = NULL, w = 1, rhs = 0,
                     lower = grid$alo, upper = grid$ahi, nscan = 100L,
                     tol = 1e-8, maxit = 100L)

\method{print}{vestrano_dispersion}(x, digits = max(3L, getOption("digits") - 3L), \dots)
}
\arguments{
  \item{y}{counts: finite and non-negative.}
  \item{mu}{means, positive. With \code{idx = NULL}, one per count, or a
    single mean for all counts; otherwise the rows of means that \code{idx}
    points into.}
  \item{grid}{a \code{\link{correction_grid}}.}
  \item{idx}{\code{NULL}, or for each count the (1-based) position of its
    mean in \code{mu}. Several counts may share a row; the robust equation
    looks up the correction terms once per row.}
  \item{w}{observation weights, non-negative: one for all or one per count.}
  \item{rhs}{the value that the equation is to equal.}
  \item{lower, upper}{the scan range, \code{0 < lower < upper}; by default
    for the robust solver the dispersion range of the grid.}
  \item{nscan}{number of equally spaced scan points from \code{lower} to
    \code{upper}, both included; at least 2.}
  \item{tol}{convergence threshold: a point where the equation minus
    \code{rhs} is below \code{tol} in absolute value is accepted.}
  \item{maxit}{limit of the regula falsi updates, at least 0.}
  \item{x}{a result of either solver.}
  \item{digits}{significant digits to print.}
  \item{\dots}{unused.}
}
\details{
  The maximum-likelihood equation is the sum of the dispersion scores
  (\code{\link{nb_scores}}) of the counts. In the robust equation each
  count's score pair is centred and standardised with the correction terms
  interpolated from the grid at its mean and the trial dispersion, and its
  centred dispersion score is weighted by \eqn{w_i}{w[i]} times the
  Huber-type weight \eqn{\min(1, c/\|z\|)}{min(1, c/|z|)}, \eqn{z} being the
  standardised score pair (see \code{\link{nb_robust_equation}}).

  Both solvers scan the points from \code{lower} to \code{upper} for the
  first sign change of the equation minus \code{rhs} and narrow that
  interval by regula falsi. The maximum-likelihood solver (routine
  \code{rgfleqml}) tests the iteration limit before convergence; the robust
  one (routine \code{rgfleq3}) tests convergence first, and also gives up
  when an update leaves two equal end values or after more than
  \code{2 * nscan} evaluations at which the last row's mean lay outside the
  grid.

  A failed solve is a result, not an error. The routines' warnings are
  raised as \code{\link{vestrano_warning}} conditions: 499 when no root is
  found, 402 at the iteration limit, and for the robust solver the grid
  warnings 401 to 404 when a trial point lay outside the grid (each distinct
  warning once per call).
}
\value{
  A list of class \code{"vestrano_dispersion"}:
  \item{alpha}{the root, \code{NA} when none was found.}
  \item{iter}{the number of regula falsi updates (integer), \code{NA} when no
    root was found.}
  \item{status}{\code{"converged"}, \code{"iteration_limit"} (the last
    interpolated point is returned as \code{alpha}) or \code{"no_root"}.}
  \item{method}{\code{"ml"} or \code{"robust"}.}
  \item{nobs}{the number of counts.}
  \item{rhs, lower, upper, nscan, tol, maxit}{the controls used.}
  \item{warnings}{a list of the \code{"vestrano_warning"} conditions raised.}
  \item{call}{the matched call.}
}
\seealso{
  \code{\link{nb_robust_equation}}, \code{\link{correction_grid}};
  \code{\link[MASS]{theta.ml}} in package \pkg{MASS} estimates
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} by maximum likelihood.
}
\examples{
set.seed(1)
mu <- rep(c(2, 5, 10), 40)
y <- rnbinom(length(mu), mu = mu, size = 2)   # alpha = 0.5

fit <- nb_dispersion_ml(y, mu)
fit
fit$alpha

# The same with one row per distinct mean.
nb_dispersion_ml(y, c(2, 5, 10), idx = rep(1:3, 40))$alpha

# With identity tables (all weights 1) the robust estimate is the
# maximum-likelihood one.
alpha_nodes <- seq(0.05, 4.05, length.out = 3)
mu_nodes <- seq(0.5, 20.5, length.out = 3)
flat <- function(v) matrix(v, 3, 3)
grid <- correction_grid(alpha_nodes, mu_nodes,
                        list(tc = flat(1e6), tm11 = flat(1), tm12 = flat(0),
                             tm21 = flat(0), tm22 = flat(1), tv1 = flat(0),
                             tv2 = flat(0)))
nb_dispersion_robust(y, mu, grid)$alpha

# No root in the scan range: NA, with a warning.
res <- suppressWarnings(nb_dispersion_ml(y, mu, lower = 5, upper = 10))
res$status
}
\keyword{models}
\keyword{robust}
