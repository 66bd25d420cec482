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
  The mean score there is \eqn{(y - \mu)/\mu}{(y - mu)/mu}.

  Counts that are not whole numbers are taken as they are, but they are no
  counts of the model: the sum in the dispersion score runs over
  \eqn{\lfloor y - 1\rfloor}{trunc(y - 1)} terms, so the score jumps at every
  integer (\eqn{y = 2.99} and \eqn{y = 3} differ by about 1) and an estimate
  from such counts is not that of the model. Each call with such counts
  raises one warning of class \code{"vestrano_noninteger_counts"}
  (a \code{\link{vestrano_warning}}) with their number in its field
  \code{count}.

  A host helper computes the scores for one mean per count in one pass
  (\code{sb1} takes one mean for all its counts). Where the routine's
  arithmetic is accurate (\eqn{\alpha \ge 0.01}{alpha >= 0.01},
  \eqn{\alpha(\alpha\mu)^2 \ge 1/2000}{alpha (alpha mu)^2 >= 1/2000},
  \eqn{\mu u \le 10^6}{mu u <= 1e6} and at most 64 terms in the sum) they
  are the doubles of \code{sb1} for each count with its own mean and
  dispersion. Elsewhere they deliberately differ from \code{sb1}, which
  loses digits there: at small \eqn{\alpha}{alpha} or \eqn{\alpha\mu}{alpha mu}
  its terms of size \eqn{\mu/\alpha}{mu/alpha} cancel, its running sum over
  millions of terms gathers their rounding (\code{sb1} gives -1.1247 at
  \eqn{y = \mu = 10^8}{y = mu = 1e8}, \eqn{\alpha = 0.5}{alpha = 0.5}, where the
  score is -1.08145, and the wrong sign at \eqn{10^9}{1e9}), and at large means
  its mean score cancels. The helper then writes the mean score as
  \eqn{(y - \mu)/(\mu u)}{(y - mu)/(mu u)} and the dispersion score without
  the cancelling terms: with the same running sum and
  \eqn{\log(u)/\alpha^2 - \mu/(\alpha u)}{log(u)/alpha^2 - mu/(alpha u)}
  from \code{log1pmx} or its series for counts of at most 64 terms, and
  through the digamma identity (an asymptotic series in
  \eqn{\alpha}{alpha} for \eqn{\alpha \le 1/16}{alpha <= 1/16}) beyond, at a
  cost that does not grow with the count. Both are good to about
  \eqn{10^{-13}}{1e-13} of the score's scale at every
  \eqn{\alpha \ge 0}{alpha >= 0}, count and mean, and continuous in
  \eqn{\alpha}{alpha} down to the limit at 0.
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
