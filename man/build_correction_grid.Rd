\name{build_correction_grid}
\alias{build_correction_grid}
\title{Correction Tables of the Optimal Bias-Robust Dispersion Estimator}
\description{
  For the negative binomial model with mean \eqn{\mu}{mu} and dispersion
  \eqn{\alpha}{alpha} (variance \eqn{\mu + \alpha\mu^2}{mu + alpha mu^2};
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} as MASS uses it), computes, at
  every node of a grid of dispersions and means, the bound,
  standardising matrix and centring vector of the standardized optimal
  bias-robust estimator with Huber-type weights (or Tukey's biweight) for
  the negative binomial score pair, and returns them as a
  \code{\link{correction_grid}} for the robust routines.
}
\usage{
build_correction_grid(alpha_nodes, mu_nodes, efficiency = 0.95, c = NULL,
                      eps = 1e-12, max_support = 1000000L, tol = 1e-10,
                      maxit = 1000L, cores = 1L, progress = interactive(),
                      engine = c("native", "R"), floor_tol = 1e-6,
                      weight = c("huber", "biweight"))
}
\arguments{
  \item{alpha_nodes}{dispersion nodes: non-negative and strictly increasing,
    at least 2 (any spacing; the robust routines need equally spaced axes, the
    host-side fitting code takes any). A node at 0 is the Poisson boundary:
    the native solver takes the Poisson support and the limits of the scores
    there (and the host's accurate scores at small dispersions, so that the
    terms are continuous as alpha goes to 0); the R reference builder takes
    positive nodes only.}
  \item{mu_nodes}{mean nodes, under the same conditions.}
  \item{efficiency}{target asymptotic efficiency at the model, relative to
    maximum likelihood, of the estimates of the mean and of the dispersion,
    both estimated: the smaller of the two reaches it (see Details); in
    (0, 1), used when \code{c} is \code{NULL}.}
  \item{c}{\code{NULL} (the bound is chosen at each node to reach
    \code{efficiency}), or a fixed bound: one number for all nodes or a
    \code{length(alpha_nodes)} by \code{length(mu_nodes)} matrix, every value
    greater than \code{sqrt(2)} (greater than
    \eqn{25\sqrt{10}/16 \approx 4.941}{25 sqrt(10)/16 = 4.941} with the
    biweight).}
  \item{eps}{tail probability left out at each end of each node's
    distribution: the counts run from the \code{eps} to the \code{1 - eps}
    quantile.}
  \item{max_support}{largest number of support points at one node: a
    support of at most this many counts is summed count by count, a longer
    one is thinned (see Details). From 100 to \eqn{10^7}{1e7}.}
  \item{tol}{convergence tolerance of the defining equations at a node, in
    standardized units (the native solver takes at least
    \eqn{10^{-14}}{1e-14}: the sums carry a rounding of about that much).}
  \item{maxit}{iteration limit of one solve (the native solver takes at
    most 40 Newton steps a solve).}
  \item{cores}{number of processes (\code{parallel::mclapply}, one column of
    means at a time); 1 on Windows.}
  \item{progress}{show a text progress bar (serial builds only) once the
    build has taken more than a second (the option
    \code{vestrano.progress_delay} sets that delay).}
  \item{engine}{\code{"native"} (the compiled solver) or \code{"R"} (the
    reference fixed-point builder in R, slow and without solutions at small
    means; kept to check the native one).}
  \item{floor_tol}{relative width to which the smallest bound with a solution
    is found at a node whose target is out of reach, in (0, 0.1].}
  \item{weight}{the robustness weight: \code{"huber"} (the Huber-type
    \eqn{\min(1, c/|z|)}{min(1, c/|z|)} of the library's routines) or
    \code{"biweight"} (Tukey's biweight \eqn{(1 - |z|^2/c^2)^2}{(1 -
    |z|^2/c^2)^2} for \eqn{|z| < c}{|z| < c}, 0 beyond, which redescends;
    native engine only).}
}
\details{
  At a node \eqn{(\mu, \alpha)} let \eqn{s(y)} be the score pair of the
  count \eqn{y} (the derivatives of the log-likelihood in the mean and in the
  dispersion, as \code{\link{nb_scores}} computes them) and \eqn{p(y)} the
  negative binomial probabilities over \eqn{y = 0, \dots, Y}, renormalised,
  with \eqn{Y} the \code{1 - eps} quantile. The bound \eqn{c}, the
  matrix \eqn{A} and the centring vector \eqn{a} solve
  \deqn{W(y) = \min\{1, c / \|z\|\},\quad z = A(s(y) - a),}{W(y) = min(1, c / |z|), z = A (s(y) - a),}
  (or, with the biweight, \eqn{W = (1 - \|z\|^2/c^2)^2}{W = (1 -
  |z|^2/c^2)^2} for \eqn{\|z\| < c}{|z| < c} and 0 beyond)
  \deqn{\sum_y p W (s - a) = 0, \qquad A^\top A = M^{-1},\quad
    M = \sum_y p W^2 (s - a)(s - a)^\top,}{sum_y p W (s - a) = 0,
    A'A = M^-1, M = sum_y p W^2 (s - a)(s - a)',}
  so that the robust equations are unbiased at the model and their
  standardized score has identity covariance; \eqn{A} is the upper
  triangular Cholesky factor of \eqn{M^{-1}} (\code{tm21} is 0).

  The native solver works in units standardized at maximum likelihood
  (\eqn{t = L s}, \eqn{L^\top L = I^{-1}}{L'L = I^-1}, \eqn{I} the Fisher
  information) and solves the five equations by Newton's method with the
  exact Jacobian and a line search, coming down from the maximum-likelihood
  solution at a large bound in steps of the bound (at small bounds the
  equations have other solutions besides the one that continues maximum
  likelihood; the biweight, which gives no finite bound all weights 1,
  comes down from a bound of 8 times the largest standardized score).

  Efficiency. The terms define, with \eqn{\psi = W z}{psi = W z}, the
  one-sample estimator of \eqn{(\mu, \alpha)}{(mu, alpha)} that solves
  \eqn{\sum_i \psi(y_i) = 0}{sum psi(y[i]) = 0} with the terms taken at the
  parameters. As \eqn{E\psi = 0}{E psi = 0} at every parameter,
  \eqn{-E\,\partial\psi/\partial\theta = E\psi s^\top}{-E dpsi/dtheta =
  E psi s'}, and its asymptotic covariance is \eqn{D^{-1} Q D^{-\top}}{D^-1
  Q D^-T}, \eqn{D = E\psi s^\top}{D = E psi s'}, \eqn{Q = E\psi\psi^\top =
  I}{Q = E psi psi' = I}, against \eqn{I^{-1}}{I^-1} for maximum
  likelihood. In standardized units, \eqn{M_t = \sum_y p W z t^\top}{Mt =
  sum p W z t'} and \eqn{V = M_t^{-1} Q M_t^{-\top}}{V = Mt^-1 Q Mt^-T},
  the efficiencies of the mean and of the dispersion are
  \deqn{\mathrm{eff}_\mu = 1/V_{11},\qquad \mathrm{eff}_\alpha =
    \frac{l_2^2 + l_3^2}{(l_2, l_3) V (l_2, l_3)^\top},\quad L =
    \left(\begin{array}{cc} l_1 & l_2\\ 0 & l_3\end{array}\right).}{eff_mu
    = 1/V11,  eff_alpha = (l2^2 + l3^2) / ((l2, l3) V (l2, l3)'),  L = [l1
    l2; 0 l3].}
  The bound is the smallest \eqn{c}{c} with
  \eqn{\min(\mathrm{eff}_\mu(c), \mathrm{eff}_\alpha(c)) \ge}{min(eff_mu(c),
  eff_alpha(c)) >=} \code{efficiency}: by Newton's method on the smaller
  of the two (its slope from the implicit function theorem), safeguarded by
  regula falsi, to \eqn{10^{-10}}. The mean's efficiency binds at large
  dispersions, the dispersion's near the Poisson limit; with the mean's
  alone, the dispersion's efficiency would fall to 0.7-0.85 near the limit
  at small means, where the dispersion's equation then has roots at the
  limit that take the tail of the counts for outliers. The
  reference builder (\code{engine = "R"}, Huber weight only) iterates the
  fixed point from the maximum-likelihood values and bisects for the bound
  to a relative width of \eqn{10^{-6}}.

  Small bounds: for any \eqn{\psi}{psi} with \eqn{E\psi = 0}{E psi = 0},
  \eqn{E\psi\psi^\top = I}{E psi psi' = I} and \eqn{|\psi| \le c}{|psi| <= c},
  a count of probability \eqn{p} has \eqn{|\psi| \le c(1 - p)/p}{|psi| <=
  c (1 - p)/p}, so \eqn{c^2 \ge 2p/(1 - p)}{c^2 >= 2 p/(1 - p)} (and
  \eqn{c > \sqrt 2}{c > sqrt(2)} always): at small means the zero count
  holds nearly all the mass and no small bound has a solution (mean 0.05,
  dispersion 1: \eqn{c \ge 6.3}{c >= 6.3}; the Huber form of the weights
  raises the threshold further, to about 282 at mean 0.005 and dispersion
  0.01). The biweight's \eqn{|\psi| = c\,x(1 - x^2)^2}{|psi| = c x (1 -
  x^2)^2}, \eqn{x = |z|/c}{x = |z|/c}, is at most \eqn{16c/(25\sqrt 5)}{16
  c/(25 sqrt(5))}, which raises each of these limits by the factor
  \eqn{25\sqrt 5/16 \approx 3.49}{25 sqrt(5)/16 = 3.49}. The failures of
  the fixed point there are the mathematics, not the iteration. Where the target efficiency needs a bound below the smallest
  one with a solution, the node takes that smallest bound (to
  \code{floor_tol}), its efficiency exceeds the target, it is marked in
  \code{at_floor}, and the builder says so once with a message of class
  \code{"vestrano_grid_floor"}. A node is an error only when no bound at
  all gives a solution (or, with a fixed \code{c}, when that bound has
  none); the error names the node.

  Support: the counts of a node run from \eqn{Y_0}{Y0}, its \code{eps}
  quantile (less than \code{eps} of the mass lies below), to \eqn{Y},
  probabilities renormalised (the Poisson distribution at \eqn{\alpha =
  0}{alpha = 0}). Up to \code{max_support} counts (by default \eqn{10^6}{1e6})
  every count is summed on its own, and the terms solve the equations over
  the whole support to \code{tol}: at mean \eqn{10^5}{1e5} and dispersion
  0.01 that is 142431 counts, at \eqn{\alpha = 0}{alpha = 0} and mean
  \eqn{10^6}{1e6} 14069. A longer support (long tails come with large means
  and dispersions: mean \eqn{10^5}{1e5} and dispersion 1 reach 2762938
  counts, dispersion 20 some \eqn{4.3 \times 10^7}{4.3e7}) keeps its first
  \code{max_support / 2} counts one by one; the rest, up to \eqn{Y}, is
  grouped between knots spaced geometrically, and each group's probability
  is shared between its two end knots so that the group's mass and mean are
  kept exactly (linear binning). The sums then change only by second-order
  terms: with the default, the equations hold over the whole support to
  about \eqn{10^{-10}}{1e-10} in standardized units (measured up to mean
  \eqn{10^6}{1e6} at dispersions 0.01 and 1, and at mean \eqn{10^5}{1e5} and
  dispersion 20; \code{bench/bench-support.R}); with 2000 points they hold
  only to about \eqn{10^{-4}}{1e-4} at mean \eqn{10^5}{1e5} and dispersion
  0.01.

  A node of more than 2000 points has its bound searched for over its
  support binned to 2000 points; the terms are then solved over its own
  support from there (Newton's steps in the bound to the target, a few
  passes over the support): a node at mean \eqn{10^5}{1e5} and dispersion
  0.01 takes about 45 ms, one of \eqn{10^6}{1e6} points 0.3 to 0.5 s.

  The shipped grids (45 dispersions by 30 means, both weights at the
  efficiencies 0.85, 0.90, 0.95 and 0.99, \file{data-raw/default-grid.R})
  build in about 10 to 15 seconds each on one core;
  \code{bench/bench-grid.R} measures the speed against the reference
  builder.
}
\value{
  A \code{\link{correction_grid}} with the tables \code{tc} (the bound),
  \code{tm11}, \code{tm12}, \code{tm21}, \code{tm22} (the elements of
  \eqn{A} row by row), \code{tv1}, \code{tv2} (the elements of \eqn{a}),
  the bounds of its axes being the first and last nodes, the efficiencies
  attained at each node (\code{efficiency}, of the mean;
  \code{efficiency_alpha}, of the dispersion; the smaller is the target's), the nodes at the smallest
  bound with a solution (\code{at_floor}), the target (\code{target},
  \code{NA} with a fixed bound), the weight (\code{weight}) and whether both
  axes are equally spaced (\code{uniform}). Its attribute \code{"build"}
  holds the two efficiencies, the target, the iterations spent at each node (\code{iterations}), the number
  of support points used (\code{support}), the status of each node
  (\code{status}, native engine) and the elapsed time in seconds
  (\code{elapsed}).
}
\references{
  Hampel, F. R., Ronchetti, E. M., Rousseeuw, P. J. and Stahel, W. A. (1986)
  \emph{Robust Statistics: The Approach Based on Influence Functions}.
  Wiley, New York. Section 4.3 (the standardized optimal B-robust
  estimator).
}
\seealso{\code{\link{correction_grid_for}}, \code{\link{correction_grid}},
  \code{\link{nb_dispersion_robust}},
  \code{\link{nb_correction_terms}}; \code{demo("robust-dispersion")}.}
\examples{
grid <- build_correction_grid(alpha_nodes = seq(0.2, 1.4, by = 0.3),
                              mu_nodes = seq(2, 10, by = 4), progress = FALSE)
grid$tables$tc
attr(grid, "build")$efficiency

set.seed(1)
mu <- c(2, 6, 10)
idx <- rep(1:3, 300)
y <- rnbinom(length(idx), size = 2, mu = mu[idx])
y[1:45] <- 10 * mu[idx[1:45]]   # 5\% gross outliers
nb_dispersion_ml(y, mu, idx = idx)$alpha
nb_dispersion_robust(y, mu, grid, idx = idx)$alpha
}
\keyword{robust}
\keyword{models}
