\name{build_correction_grid}
\alias{build_correction_grid}
\title{Correction Tables of the Optimal Bias-Robust Dispersion Estimator}
\description{
  Computes, at every node of a grid of dispersions and means, the bound,
  standardising matrix and centring vector of the standardized optimal
  bias-robust estimator with Huber-type weights for the negative binomial
  score pair, and returns them as a \code{\link{correction_grid}} for the
  robust routines.
}
\usage{
build_correction_grid(alpha_nodes, mu_nodes, efficiency = 0.95, c = NULL,
                      eps = 1e-12, max_support = 2000L, tol = 1e-10,
                      maxit = 1000L, cores = 1L, progress = interactive())
}
\arguments{
  \item{alpha_nodes}{dispersion nodes: positive, increasing and equally
    spaced, at least 2.}
  \item{mu_nodes}{mean nodes, under the same conditions.}
  \item{efficiency}{target efficiency of the robust dispersion equation at
    the model, in (0, 1); used when \code{c} is \code{NULL}.}
  \item{c}{\code{NULL} (the bound is chosen at each node to reach
    \code{efficiency}), or a fixed bound: one number for all nodes or a
    \code{length(alpha_nodes)} by \code{length(mu_nodes)} matrix, every value
    greater than \code{sqrt(2)}.}
  \item{eps}{tail probability left out of each node's distribution: the
    counts run from 0 to the \code{1 - eps} quantile.}
  \item{max_support}{largest number of support points at one node; longer
    tails are thinned (see Details). At least 100.}
  \item{tol}{convergence tolerance of the fixed-point iteration, in
    standardized units.}
  \item{maxit}{iteration limit of one fixed-point solve.}
  \item{cores}{number of processes (\code{parallel::mclapply}, one column of
    means at a time); 1 on Windows.}
  \item{progress}{show a text progress bar (serial builds only).}
}
\details{
  At a node \eqn{(\mu, \alpha)} let \eqn{s(y)} be the score pair of the
  count \eqn{y} (the derivatives of the log-likelihood in the mean and in the
  dispersion, as \code{\link{nb_scores}} computes them) and \eqn{p(y)} the
  negative binomial probabilities over \eqn{y = 0, \dots, Y}, renormalised,
  with \eqn{Y} the \code{1 - eps} quantile. The bound \eqn{c}, the
  matrix \eqn{A} and the centring vector \eqn{a} solve
  \deqn{W(y) = \min\{1, c / \|A(s(y) - a)\|\},}{W(y) = min(1, c / |A (s(y) - a)|),}
  \deqn{\sum_y p W (s - a) = 0, \qquad A^\top A = M^{-1},\quad
    M = \sum_y p W^2 (s - a)(s - a)^\top,}{sum_y p W (s - a) = 0,
    A'A = M^-1, M = sum_y p W^2 (s - a)(s - a)',}
  so that the robust equations are unbiased at the model and their
  standardized score has identity covariance; \eqn{A} is the upper
  triangular Cholesky factor of \eqn{M^{-1}} (\code{tm21} is 0). They are
  found by fixed-point iteration from the maximum-likelihood values
  \eqn{a = 0}, \eqn{A^\top A = I^{-1}}{A'A = I^-1} (\eqn{I} the Fisher
  information).

  The bound is chosen for the efficiency of the dispersion equation
  \eqn{\sum W (s_2 - a_2) = 0}{sum W (s2 - a2) = 0} relative to maximum
  likelihood at known mean,
  \deqn{\mathrm{eff}(c) = \frac{(\sum_y p W d_2 s_2)^2}{I_{22}
    \sum_y p W^2 d_2^2},\quad d = s - a,}{eff(c) = (sum p W d2 s2)^2 /
    (I22 sum p W^2 d2^2), d = s - a,}
  as the smallest \eqn{c} with \eqn{\mathrm{eff}(c) \ge}{eff(c) >=}
  \code{efficiency}: by bisection over \eqn{(\sqrt{2}, c_{max}]}{(sqrt(2),
  cmax]}, \eqn{c_{max}}{cmax} the largest standardized score norm (above it
  every weight is 1 and the efficiency 1), to a relative width of
  \eqn{10^{-6}}. No bound of \eqn{\sqrt 2}{sqrt(2)} or less has a solution,
  and for small means and small bounds the iteration collapses (the
  information in the dispersion direction goes to 0): a bound at which the
  iteration does not converge counts as too small. The search starts from the
  bound of the neighbouring node in the same column of means, and each solve
  from the last solution that reached the target. With a fixed \code{c}, a
  node without a solution is an error that names the node. The search
  assumes that the efficiency increases with the bound near the target; it
  does on the grids we tried, small wiggles occurring only far below 0.95.

  Support: a node whose support has more than \code{max_support} counts
  (long tails come with large means and dispersions: mean 500 and dispersion
  4 reach \eqn{Y = 47872}) keeps its first \code{max_support / 2} counts one
  by one; the rest, up to \eqn{Y}, is grouped between knots spaced
  geometrically, and each group's probability is shared between its two end
  knots so that the group's mass and mean are kept exactly (linear binning).
  The sums then change only by second-order terms: with the default, the
  terms at mean 500 and dispersion 4 agree with those of the full support to
  about \eqn{10^{-5}}.

  A grid of 12 dispersions from 0.05 to 4 by 15 means from 0.5 to 500 takes
  about 10 seconds on one core.
}
\value{
  A \code{\link{correction_grid}} with the tables \code{tc} (the bound),
  \code{tm11}, \code{tm12}, \code{tm21}, \code{tm22} (the elements of
  \eqn{A} row by row), \code{tv1}, \code{tv2} (the elements of \eqn{a}),
  the bounds of its axes being the first and last nodes. Its attribute
  \code{"build"} holds the efficiency reached at each node
  (\code{efficiency}), the target (\code{target}, \code{NA} with a fixed
  bound), the fixed-point iterations spent at each node
  (\code{iterations}), the number of support points used (\code{support})
  and the elapsed time in seconds (\code{elapsed}).
}
\references{
  Hampel, F. R., Ronchetti, E. M., Rousseeuw, P. J. and Stahel, W. A. (1986)
  \emph{Robust Statistics: The Approach Based on Influence Functions}.
  Wiley, New York. Section 4.3 (the standardized optimal B-robust
  estimator).
}
\seealso{\code{\link{correction_grid}}, \code{\link{nb_dispersion_robust}},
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
