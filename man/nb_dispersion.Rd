\name{nb_dispersion}
\alias{nb_dispersion_ml}
\alias{nb_dispersion_robust}
\alias{print.vestrano_dispersion}
\title{Maximum-Likelihood and Robust Dispersion Estimates}
\description{
  Solve the maximum-likelihood or the robust estimating equation of the
  negative binomial dispersion for given means. In the negative binomial
  model with mean \eqn{\mu}{mu} and dispersion \eqn{\alpha}{alpha}, variance
  \eqn{\mu + \alpha\mu^2}{mu + alpha * mu^2}; \pkg{MASS} estimates
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} (\code{\link[MASS]{theta.ml}}),
  and the result holds both.
}
\usage{
nb_dispersion_ml(y, mu, idx = NULL, rhs = 0, lower = 0.001, upper = 10,
                 nscan = 100L, tol = NULL, maxit = 100L, reltol = 1e-10, \dots)

nb_dispersion_robust(y, mu, grid, idx = NULL, w = 1, rhs = 0,
                     lower = grid$alo, upper = grid$ahi, nscan = 100L,
                     tol = NULL, maxit = 100L, reltol = 1e-10, \dots)

\method{print}{vestrano_dispersion}(x, digits = max(3L, getOption("digits") - 3L), \dots)
}
\arguments{
  \item{y}{counts: at least one, finite and non-negative whole numbers
    (other values are taken as they are, with a warning: see
    \code{\link{nb_scores}}).}
  \item{mu}{means, positive. With \code{idx = NULL}, one per count, or a
    single mean for all counts; otherwise the rows of means that \code{idx}
    points into.}
  \item{grid}{a \code{\link{correction_grid}}.}
  \item{idx}{\code{NULL}, or for each count the (1-based) position of its
    mean in \code{mu}. Several counts may share a row; the robust equation
    looks up the correction terms once per row.}
  \item{w}{observation weights, non-negative: one for all or one per count.}
  \item{rhs}{the value that the equation is to equal.}
  \item{lower, upper}{the range of dispersions searched, \code{0 < lower <
    upper}; by default for the robust solver the dispersion range of the
    grid.}
  \item{nscan}{number of equally spaced scan points from \code{lower} to
    \code{upper}, both included, at least 2: the routine's scan when
    \code{tol} is given, and the fallback scan otherwise (see Details).}
  \item{tol}{\code{NULL} (the default) for a tolerance relative to the
    equation (see Details), or an absolute convergence threshold: a point
    where the equation minus \code{rhs} is below \code{tol} in absolute
    value is accepted, and the routine runs once over the scan.}
  \item{maxit}{limit of the regula falsi updates, at least 0.}
  \item{reltol}{the relative accuracy sought for \code{alpha} when
    \code{tol} is \code{NULL}, in (0, 1).}

  \item{x}{a result of either solver.}
  \item{digits}{significant digits to print.}
  \item{\dots}{for the solvers, not used: any argument given here is an
    error naming it (\code{theta} or \code{size} with a hint to give the
    dispersion as \code{alpha = 1/theta}); unused by \code{print}.}
}
\details{
  The maximum-likelihood equation is the sum of the dispersion scores
  (\code{\link{nb_scores}}) of the counts. In the robust equation each
  count's score pair is centred and standardised with the correction terms
  interpolated from the grid at its mean and the trial dispersion, and its
  centred dispersion score is weighted by \eqn{w_i}{w[i]} times the
  Huber-type weight \eqn{\min(1, c/\|z\|)}{min(1, c/|z|)}, \eqn{z} being the
  standardised score pair (see \code{\link{nb_robust_equation}}).

  Both routines scan equally spaced points from their first to their last
  scan point for the first sign change of the equation minus \code{rhs},
  \eqn{F(\alpha)}{F(alpha)}, and narrow that interval by regula falsi until
  \eqn{|F| <} \code{tol}. How the functions call them:
  \itemize{
    \item With \code{tol = NULL} (the default), two passes. First the
    function locates the root itself from evaluations of the same equation
    (for the maximum-likelihood one a host helper forms the routine's sum
    bit for bit): the secant method in \eqn{\log\alpha}{log(alpha)}, from
    the moment estimate \eqn{\sum((y - \mu)^2 - y)/\sum\mu^2}{sum((y - mu)^2 - y)/sum(mu^2)}
    clamped into \code{[lower, upper]}, stepping up where \eqn{F > 0} and
    down where \eqn{F < 0} until the sign changes (for the
    maximum-likelihood equation the first step is a scoring step, with the
    summed squared scores as the information), then keeping to that
    interval, until its step in \eqn{\log\alpha}{log(alpha)} is below
    \eqn{10^{-6}}. Then it calls the routine on a scan of two points that
    bracket that estimate closely, with the tolerance
    \code{reltol} \eqn{|dF/d\log\alpha|}{|dF/dlog(alpha)|} (so that the root is
    found within about \code{reltol} of \eqn{\alpha}{alpha}, relative), but
    not below 64 ulps of the size of the equation,
    \eqn{\sum w_i (y_i + 1/\alpha)/\alpha}{sum(w * (y + 1/alpha)/alpha)}, which its
    rounding reaches at very large counts. If that bracket misses the root
    it is widened twice; if no sign change is found, the routine scans
    \code{nscan} points from \code{lower} to \code{upper}. Either way
    \code{alpha} is the routine's root of its own equation, in a handful of
    evaluations whatever the number of counts or their scale. Where the
    equation has several roots in the range, this is the one the search
    from the moment estimate meets; the routine's own scan (a numeric
    \code{tol}) takes the first from \code{lower}.
    \item With a numeric \code{tol}, one call of the routine with the scan
    from \code{lower} to \code{upper} and that absolute tolerance.
  }
  The routines form their scan points by repeated addition of the step, so
  the last one can lie an ulp past the last scan point. For the robust
  solver the function ends each scan so that no point leaves the range it
  was given: with the defaults, no trial dispersion leaves the grid. The maximum-likelihood solver (routine
  \code{rgfleqml}) tests the iteration limit before convergence; the robust
  one (routine \code{rgfleq3}) tests convergence first, and also gives up
  when an update leaves two equal end values or after more than
  \code{2 * nscan} evaluations at which the last row's mean lay outside the
  grid.

  A failed solve is a result, not an error. The routines' warnings are
  raised as \code{\link{vestrano_warning}} conditions: 499 when no root is
  found, 402 at the iteration limit, and for the robust solver the grid
  warning when a trial point lay outside the grid, with the number of rows
  on each side of it (each distinct warning once per call). The 499
  warning says on which side the equation keeps its sign over the whole
  range (field \code{sign}): positive means the data look more dispersed
  than \code{upper} allows; negative means under-dispersed or Poisson-like
  data, with no positive root (or a root below \code{lower}). For the robust
  solver it also says whether the range went beyond the grid's dispersion
  range. Beyond that range the correction terms are held at the grid's edge
  and the robust estimate drifts toward the maximum-likelihood one, so a
  range that leaves the grid raises a warning of class
  \code{"vestrano_scan_outside_grid"} whether or not a root is found.
}
\value{
  A list of class \code{"vestrano_dispersion"}:
  \item{alpha}{the root, \code{NA} when none was found.}
  \item{theta}{\code{1/alpha}, the parameter of \pkg{MASS}.}
  \item{iter}{the number of regula falsi updates (integer), \code{NA} when no
    root was found.}
  \item{status}{\code{"converged"}, \code{"iteration_limit"} (the last
    interpolated point is returned as \code{alpha}) or \code{"no_root"}.}
  \item{method}{\code{"ml"} or \code{"robust"}.}
  \item{nobs}{the number of counts.}
  \item{rhs, lower, upper, nscan, maxit, reltol}{the controls given.}
  \item{tol}{the absolute tolerance of the routine's last call.}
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
c(alpha = fit$alpha, theta = fit$theta)
if (requireNamespace("MASS", quietly = TRUE)) 1 / MASS::theta.ml(y, mu)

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

# No root in the range: NA, with a warning that says where the root is.
res <- suppressWarnings(nb_dispersion_ml(y, mu, lower = 5, upper = 10))
res$status
conditionMessage(res$warnings[[1]])
}
\keyword{models}
\keyword{robust}
