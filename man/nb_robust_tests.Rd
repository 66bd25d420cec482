\name{nb_robust_tests}
\alias{nb_robust_tests}
\alias{anova.nb_robust}
\alias{drop1.nb_robust}
\title{Robust Tests of Nested Negative Binomial Fits}
\description{
  Wald and score (Rao) tests for nested \code{\link{nb_robust}} fits, in
  the place of the likelihood-ratio tests of \code{anova.glm} (a robust fit
  has no likelihood). \code{anova} compares a sequence of fits, or, given
  one fit, adds its terms in order; \code{drop1} deletes each term in turn.
  Both statistics are referred to the chi-squared distribution with as many
  degrees of freedom as restrictions.
}
\usage{
\method{anova}{nb_robust}(object, \dots, test = c("Wald", "score"))
\method{drop1}{nb_robust}(object, scope, test = c("Wald", "score"), \dots)
}
\arguments{
  \item{object}{an \code{"nb_robust"} fit.}
  \item{\dots}{for \code{anova}, further \code{"nb_robust"} fits on the same
    observations (counts, prior weights and offset), each nested in the
    next or containing it; for \code{drop1}, unused.}
  \item{test}{\code{"Wald"} or \code{"score"}.}
  \item{scope}{the terms to drop, as a character vector or a formula; by
    default every term that marginality allows (\code{drop.scope}).}
}
\details{
  The Wald statistic is \eqn{(Lb)'(LVL')^{-1}(Lb)}{(L b)' (L V L')^-1 (L b)},
  with \eqn{b} and \eqn{V} the larger fit's coefficients and sandwich
  covariance (\code{vcov}) and \eqn{L} the restrictions that take its linear
  predictor into the span of the smaller design. For restrictions on named
  coefficients it equals the chi-squared of
  \code{car::linearHypothesis(fit, ...)}, of \code{car::Anova(fit)} (type
  II, for the terms \code{drop1} tests) and of
  \code{lmtest::waldtest(fit0, fit, test = "Chisq")}, which work from
  \code{coef} and \code{vcov}. (\code{df.residual} of a fit is \code{Inf}:
  \code{waldtest}'s default F test is then the chi-squared divided by its
  degrees of freedom.)

  The score statistic is the generalized score test for M-estimators (Boos
  1992; Heritier and Ronchetti 1994): the larger model's estimating
  functions evaluated at the smaller fit's estimate padded with zeros, their
  sum \eqn{U}, and \eqn{T = \tilde U_2' (D M D')^{-1} \tilde U_2}{T = U2' (D M D')^-1 U2}
  with \eqn{\tilde U_2 = U_2 - J_{21}J_{11}^{-1}U_1}{U2 - J21 J11^-1 U1},
  \eqn{D = [-J_{21}J_{11}^{-1}, I]}{D = [-J21 J11^-1, I]}, the nuisance
  parameters being the smaller fit's coefficients and \eqn{\alpha}{alpha}.
  As in Heritier and Ronchetti, the Jacobian \eqn{J} and the variance
  \eqn{M} of the terms are their expectations at the model at the smaller
  fit's estimate (each count summed over its negative binomial support,
  once per distinct fitted mean): with the empirical meat the test is liberal
  in small samples (8.5\% at the 5\% level with 25 observations a level).
  Only the smaller fits are needed; \code{anova} with one fit and
  \code{drop1} make them with the fit's control, prior weights and offset
  (and its grid when the fit was given one). The smaller fit's x-weights
  enter the terms.

  Prior weights count as frequencies throughout. A separated coefficient (a
  factor level with only zero counts, see \code{separated} in
  \code{\link{nb_robust}}) carries no information: the Wald test leaves it
  out, as the fit without that level's observations would, so that
  \code{drop1} gives the factor one degree of freedom fewer; the score test
  leaves it out of the nuisance parameters.

  \code{logLik}, \code{AIC}, \code{BIC}, \code{deviance} and
  \code{extractAIC} (hence \code{step}) refuse a robust fit with an error
  of class \code{"nb_robust_no_likelihood"}: its estimating equations are
  not the derivatives of a likelihood, and a number in their place would
  mean something else.

  A seeded Monte Carlo study (\code{bench/mc-tests.R} in the sources, a
  4-level factor tested jointly) gives the levels and powers of both tests
  beside \code{MASS::glm.nb}'s likelihood-ratio test, clean and with 5\% of
  the counts multiplied by 10.
}
\value{
  A data frame of class \code{"anova"}: for several fits, one row a fit
  with \code{Resid. Df}, \code{Df}, the statistic (\code{Wald} or
  \code{Score}) and \code{Pr(>Chi)}; for one fit, one row a term
  (\code{NULL} first); for \code{drop1}, one row a term (\code{<none>}
  first) with \code{Df}, the statistic and \code{Pr(>Chi)}.
}
\references{
  Boos, D. D. (1992). On generalized score tests. \emph{The American
  Statistician}, 46, 327--333.

  Heritier, S. and Ronchetti, E. (1994). Robust bounded-influence tests in
  general parametric models. \emph{Journal of the American Statistical
  Association}, 89, 897--904.
}
\seealso{\code{\link{nb_robust}}, \code{\link{nb_robust_methods}}}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  fit <- nb_robust(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine)
  fit0 <- update(fit, . ~ . - Age)
  anova(fit0, fit)
  anova(fit0, fit, test = "score")
  drop1(fit, test = "score")
}
}
\keyword{models}
\keyword{htest}
