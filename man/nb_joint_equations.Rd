\name{nb_joint_equations}
\alias{nb_joint_equations}
\title{Joint Robust Estimating Equations for the Mean}
\description{
  Two robust estimating equations for the mean part of the negative binomial
  model at one dispersion, with each observation's robustness weight and
  difference quotients along the mean.
  In the negative binomial model with mean \eqn{\mu}{mu} and dispersion
  \eqn{\alpha}{alpha}, variance \eqn{\mu + \alpha\mu^2}{mu + alpha * mu^2};
  \pkg{MASS} uses \eqn{\theta = 1/\alpha}{theta = 1/alpha}.
}
\usage{
nb_joint_equations(alpha, x, y, mu, fac, aux, grid, w = 1, idx = NULL, \dots)
}
\arguments{
  \item{alpha}{the dispersion: a finite number, at least 0.}
  \item{x}{per-count factor of the first equation (for instance a covariate):
    one for all counts or one per count.}
  \item{y}{counts: finite and non-negative whole numbers (other values are
    taken as they are, with a warning: see \code{\link{nb_scores}}).}
  \item{mu}{means, positive. With \code{idx = NULL}, one per count or a single
    mean for all; otherwise the rows of means that \code{idx} points into.}
  \item{fac}{row factor of both equations: one for all rows or one per row of
    \code{mu}.}
  \item{aux}{a row value that is only carried to the output \code{auxo}: one
    for all rows or one per row.}
  \item{grid}{a \code{\link{correction_grid}}.}
  \item{w}{observation weights, non-negative: one for all or one per count.}
  \item{idx}{\code{NULL}, or for each count the (1-based) position of its
    mean in \code{mu}.}
  \item{\dots}{not used: any argument given here is an error naming it
    (\code{theta} or \code{size} with a hint to give \code{alpha = 1/theta}).}
}
\details{
  For each row the correction terms are interpolated at its mean and
  \code{alpha}, and at the two mean nodes of its grid cell (routine
  \code{eq1eq2}, through \code{ftitaabn}). With \eqn{v_i}{v[i]} the
  robustness weight of count \eqn{i} (as in \code{\link{nb_robust_equation}}),
  \eqn{s_{i1}}{s[i, 1]} its mean score and \eqn{a_1}{a1} the first centring
  component of its row,
  \deqn{t_i = v_i w_i (s_{i1} - a_1),\quad eq1 = \sum_i x_i t_i fac_r,\quad eq2 = \sum_i t_i fac_r.}{t[i] = v[i] w[i] (s[i, 1] - a1),  eq1 = sum(x[i] t[i] fac[r]),  eq2 = sum(t[i] fac[r]).}
  The difference quotients divide the change between the two node values by
  the mean spacing of the grid. The grid warning (400 plus the largest
  location status over the rows, label \code{"FTITAABN"}) is raised as a
  \code{\link{vestrano_warning}} that names every side of the grid crossed
  with the number of rows beyond it.
}
\value{
  A list:
  \item{eq1, eq2}{the two equations.}
  \item{wt}{per count, the robustness weight at its row's mean.}
  \item{muo, faco, auxo}{per count, its row's \code{mu}, \code{fac} and
    \code{aux}.}
  \item{ctr1}{per count, the first centring component at its row's mean.}
  \item{dctr1, dwt}{per count, the difference quotients along the mean of the
    first centring component and of the robustness weight.}
  \item{stat}{the location status of the last row's lookup (integer; 0 when
    there are no rows).}
}
\seealso{\code{\link{nb_correction_terms}} with \code{nodes = TRUE}.}
\examples{
set.seed(4)
x <- runif(40)
mu <- exp(1 + x)
y <- rnbinom(40, mu = mu, size = 2)
flat <- function(v) matrix(v, 3, 3)
grid <- correction_grid(seq(0.05, 4.05, length.out = 3), seq(0.5, 20.5, length.out = 3),
                        list(tc = flat(1e6), tm11 = flat(1), tm12 = flat(0),
                             tm21 = flat(0), tm22 = flat(1), tv1 = flat(0),
                             tv2 = flat(0)))
eq <- nb_joint_equations(0.5, x, y, mu, fac = mu, aux = 0, grid = grid)
c(eq$eq1, eq$eq2)
# All weights 1 and zero centring: the likelihood equations of a log-linear
# mean, sum(x * s1 * mu) and sum(s1 * mu).
s1 <- nb_scores(y, mu, 0.5)[, "mean"]
c(sum(x * s1 * mu), sum(s1 * mu))
}
\keyword{models}
\keyword{robust}
