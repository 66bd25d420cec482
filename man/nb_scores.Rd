\name{nb_scores}
\alias{nb_scores}
\title{Negative Binomial Scores}
\description{
  The mean and dispersion scores of counts: the derivatives of the negative
  binomial log-likelihood of each count with respect to its mean and to the
  dispersion.
}
\usage{
nb_scores(y, mu, alpha, tol = 4.930381e-32)
}
\arguments{
  \item{y}{counts: finite and non-negative; they need not be whole numbers.}
  \item{mu}{means, positive: one for all counts or one per count.}
  \item{alpha}{dispersions, finite and non-negative: one for all counts or
    one per count.}
  \item{tol}{a dispersion score of magnitude at or below \code{tol} is
    returned as exactly 0. The default is the threshold that the package's
    own routines use.}
}
\details{
  With \eqn{u = 1 + \alpha\mu}{u = 1 + alpha * mu}, the scores of a count
  \eqn{y} are
  \deqn{s_1 = y/\mu - (\alpha y + 1)/u,}{s1 = y/mu - (alpha * y + 1)/u,}
  \deqn{s_2 = \sum_{j=1}^{m} j/(\alpha j + 1) + \log(u)/\alpha^2 - (y + 1/\alpha)\mu/u,}{s2 = sum(j/(alpha * j + 1), j = 1..m) + log(u)/alpha^2 - (y + 1/alpha) * mu/u,}
  with \eqn{m = \lfloor y - 1\rfloor}{m = trunc(y - 1)} terms (none when
  \eqn{y < 2}). At \code{alpha = 0} the dispersion score is not a number
  and is returned as 0.

  Wraps the routine \code{sb1}, which takes one mean and one dispersion for
  all its counts: there is one native call per distinct pair
  (\code{mu}, \code{alpha}).
}
\value{
  A \code{length(y)} by 2 matrix with columns \code{"mean"} and
  \code{"dispersion"}.
}
\seealso{\code{\link{nb_dispersion_ml}}}
\examples{
y <- c(0, 1, 2, 5, 10, 40)
nb_scores(y, mu = 5, alpha = 0.5)

# The dispersion score is the derivative of the log-likelihood.
ll <- function(a) dnbinom(7, size = 1 / a, mu = 5, log = TRUE)
c(nb_scores(7, 5, 0.5)[, "dispersion"], (ll(0.5 + 1e-6) - ll(0.5 - 1e-6)) / 2e-6)
}
\keyword{distribution}
