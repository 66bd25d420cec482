\name{nb_robust_equation}
\alias{nb_robust_equation}
\alias{nb_robust_equation_terms}
\title{Robust Dispersion Estimating Equation}
\description{
  The robust (bounded-influence) estimating function of the negative
  binomial dispersion at one trial dispersion, with the correction terms
  interpolated from a grid or supplied per row of means.
  In the negative binomial model with mean \eqn{\mu}{mu} and dispersion
  \eqn{\alpha}{alpha}, variance \eqn{\mu + \alpha\mu^2}{mu + alpha * mu^2};
  \pkg{MASS} uses \eqn{\theta = 1/\alpha}{theta = 1/alpha}.
}
\usage{
nb_robust_equation(alpha, y, mu, grid, w = 1, idx = NULL, \dots)

nb_robust_equation_terms(alpha, y, mu, terms, w = 1, idx = NULL, \dots)
}
\arguments{
  \item{alpha}{the trial dispersion: a finite number, at least 0.}
  \item{y}{counts: finite and non-negative whole numbers (other values are
    taken as they are, with a warning: see \code{\link{nb_scores}}).}
  \item{mu}{means, positive. With \code{idx = NULL}, one per count or a single
    mean for all; otherwise the rows of means that \code{idx} points into.}
  \item{grid}{a \code{\link{correction_grid}}.}
  \item{terms}{the correction terms of every row of \code{mu}, as
    \code{\link{nb_correction_terms}} returns them: a list with \code{c} (one
    bound per row, non-negative, \code{Inf} allowed), \code{amat} (rows by 4,
    in storage order \code{m11}, \code{m21}, \code{m12}, \code{m22}) and
    \code{avec} (rows by 2).}
  \item{w}{observation weights, non-negative: one for all or one per count.}
  \item{idx}{\code{NULL}, or for each count the (1-based) position of its
    mean in \code{mu}.}
  \item{\dots}{not used: any argument given here is an error naming it
    (\code{theta} or \code{size} with a hint to give \code{alpha = 1/theta}).}
}
\details{
  For count \eqn{i} with mean \eqn{\mu_r}{mu[r]}, \eqn{r} its row, let
  \eqn{s} be its score pair (\code{\link{nb_scores}}) at
  \code{alpha}, \eqn{d = s - a_r}{d = s - avec[r, ]} the centred pair,
  \eqn{z = A_r d}{z = A[r] d} the standardised one and
  \eqn{v_i = \min(1, c_r/\|z\|)}{v[i] = min(1, c[r]/|z|)} its weight (1 when
  the ratio is not a number). The function is
  \deqn{f = \sum_i w_i v_i d_{i2},}{f = sum(w[i] * v[i] * d[i, 2]),}
  summed in the order of the counts. \code{nb_robust_equation} interpolates
  the terms of each row at (\eqn{\mu_r}{mu[r]}, \code{alpha}) from the grid
  (routine \code{eqalpha}) and raises the grid warning, 400 plus the largest
  location status over the rows, as a \code{\link{vestrano_warning}} when a
  row lies outside the grid; the warning names every side of the grid that
  was crossed with the number of rows beyond it. \code{nb_robust_equation_terms} takes the terms
  as given (routine \code{meqalpha}) and never warns; with the terms that
  \code{nb_correction_terms} returns at the same points, both give the same
  value.
}
\value{
  The value \eqn{f}, with attribute \code{"stat"}: for
  \code{nb_robust_equation} the location status of the last row's lookup as
  the routine returns it (0 when there are no rows); the warning reports the
  largest status. For \code{nb_robust_equation_terms} it is always 0, no
  point being located.
}
\seealso{\code{\link{nb_dispersion_robust}}, which solves \eqn{f = }\code{rhs}.}
\examples{
set.seed(3)
mu <- rep(c(2, 5, 10), 10)
y <- rnbinom(length(mu), mu = mu, size = 2)
flat <- function(v) matrix(v, 3, 3)
grid <- correction_grid(seq(0.05, 4.05, length.out = 3), seq(0.5, 20.5, length.out = 3),
                        list(tc = flat(1e6), tm11 = flat(1), tm12 = flat(0),
                             tm21 = flat(0), tm22 = flat(1), tv1 = flat(0),
                             tv2 = flat(0)))
f <- nb_robust_equation(0.5, y, c(2, 5, 10), grid, idx = rep(1:3, 10))
f
# All weights are 1: the sum of the dispersion scores.
sum(nb_scores(y, mu, 0.5)[, "dispersion"])

terms <- nb_correction_terms(grid, c(2, 5, 10), 0.5)
nb_robust_equation_terms(0.5, y, c(2, 5, 10), terms, idx = rep(1:3, 10))

# A mean above the grid's range: a warning, and the status of that row.
f <- withCallingHandlers(nb_robust_equation(0.5, y, 30, grid),
                         vestrano_warning = function(w) {
                           message("caught: ", conditionMessage(w))
                           invokeRestart("muffleWarning")
                         })
attr(f, "stat")
}
\keyword{models}
\keyword{robust}
