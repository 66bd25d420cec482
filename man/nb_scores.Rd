\name{nb_scores}
\alias{nb_scores}
\title{Negative Binomial Scores}
\description{
  The mean and dispersion scores of counts: the derivatives of the negative
  binomial log-likelihood of each count with respect to its mean and to the
  dispersion.
  In the negative binomial model with mean \eqn{\mu}{mu} and dispersion
  \eqn{\alpha}{alpha}, variance \eqn{\mu + \alpha\mu^2}{mu + alpha * mu^2};
  \pkg{MASS} and \code{\link{dnbinom}} use \eqn{\theta = 1/\alpha}{theta = 1/alpha}
  (\code{size}).
}
\usage{
nb_scores(y, mu, alpha, tol = 4.930381e-32, \dots)
}
\arguments{
  \item{y}{counts: finite and non-negative whole numbers (other values are
    taken as they are, with a warning: see Details).}
  \item{mu}{means, positive: one for all counts or one per count.}
  \item{alpha}{dispersions, finite and non-negative: one for all counts or
    one per count.}
  \item{tol}{a dispersion score of magnitude at or below \code{tol} is
    returned as exactly 0. The default is the threshold that the package's
    own routines use.}
  \item{\dots}{not used: any argument given here is an error naming it
    (\code{theta} or \code{size} with a hint to give \code{alpha = 1/theta}).}
}
\details{
  With \eqn{u = 1 + \alpha\mu}{u = 1 + alpha * mu}, the scores of a count
  \eqn{y} are
  \deqn{s_1 = y/\mu - (\alpha y + 1)/u,}{s1 = y/mu - (alpha * y + 1)/u,}
  \deqn{s_2 = \sum_{j=1}^{m} j/(\alpha j + 1) + \log(u)/\alpha^2 - (y + 1/\alpha)\mu/u,}{s2 = sum(j/(alpha * j + 1), j = 1..m) + log(u)/alpha^2 - (y + 1/alpha) * mu/u,}
  with \eqn{m = \lfloor y - 1\rfloor}{m = trunc(y - 1)} terms (none when
  \eqn{y < 2}).

  At \code{alpha = 0} (the Poisson model) the formula above is not a
  number, and the routine stores 0; the function returns instead the limit
  of the dispersion score as \eqn{\alpha \to 0}{alpha -> 0},
  \deqn{s_2 = ((y - \mu)^2 - y)/2,}{s2 = ((y - mu)^2 - y)/2,}
  the score of a test of the Poisson model against the negative binomial.
  The mean score there is \eqn{y/\mu - 1}{y/mu - 1}.

  Counts that are not whole numbers are taken as they are, but they are no
  counts of the model: the sum in the dispersion score runs over
  \eqn{\lfloor y - 1\rfloor}{trunc(y - 1)} terms, so the score jumps at every
  integer (\eqn{y = 2.99} and \eqn{y = 3} differ by about 1) and an estimate
  from such counts is not that of the model. Each call with such counts
  raises one warning of class \code{"vestrano_noninteger_counts"}
  (a \code{\link{vestrano_warning}}) with their number in its field
  \code{count}.

  The scores are the doubles of the routine \code{sb1} for each count with
  its own mean and dispersion; a host helper computes them for one mean per
  count in one pass (\code{sb1} takes one mean for all its counts).
}
\value{
  A \code{length(y)} by 2 matrix with columns \code{"mean"} and
  \code{"dispersion"}.
}
\seealso{\code{\link{nb_dispersion_ml}}}
\examples{
y <- c(0, 1, 2, 5, 10, 40)
nb_scores(y, mu = 5, alpha = 0.5)

# At alpha = 0, the limit of the dispersion score.
nb_scores(c(0, 3, 10), mu = 5, alpha = 0)

# The dispersion score is the derivative of the log-likelihood.
ll <- function(a) dnbinom(7, size = 1 / a, mu = 5, log = TRUE)
c(nb_scores(7, 5, 0.5)[, "dispersion"], (ll(0.5 + 1e-6) - ll(0.5 - 1e-6)) / 2e-6)
}
\keyword{distribution}
