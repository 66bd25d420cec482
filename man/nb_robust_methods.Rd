\name{nb_robust_methods}
\alias{nb_robust_methods}
\alias{print.nb_robust}
\alias{summary.nb_robust}
\alias{print.summary.nb_robust}
\alias{coef.nb_robust}
\alias{vcov.nb_robust}
\alias{confint.nb_robust}
\alias{nobs.nb_robust}
\alias{formula.nb_robust}
\alias{model.frame.nb_robust}
\alias{residuals.nb_robust}
\alias{weights.nb_robust}
\alias{predict.nb_robust}
\alias{plot.nb_robust}
\alias{estfun.nb_robust}
\alias{bread.nb_robust}
\title{Methods for Robust Negative Binomial Fits}
\description{
  Methods for \code{"nb_robust"} objects made by \code{\link{nb_robust}}
  (negative binomial, variance \eqn{\mu + \alpha\mu^2}{mu + alpha mu^2},
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} as in \code{MASS::glm.nb}).
  Standard errors come from the sandwich covariance; \code{update} works
  through the default method.
}
\usage{
\method{print}{nb_robust}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{summary}{nb_robust}(object, \dots)
\method{print}{summary.nb_robust}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), \dots)
\method{coef}{nb_robust}(object, \dots)
\method{vcov}{nb_robust}(object, complete = TRUE, alpha = FALSE, \dots)
\method{confint}{nb_robust}(object, parm, level = 0.95, \dots)
\method{nobs}{nb_robust}(object, \dots)
\method{formula}{nb_robust}(x, \dots)
\method{model.frame}{nb_robust}(formula, \dots)
\method{residuals}{nb_robust}(object, type = c("deviance", "pearson", "response", "working"), \dots)
\method{weights}{nb_robust}(object, type = c("combined", "robustness", "prior", "x"), \dots)
\method{predict}{nb_robust}(object, newdata = NULL, type = c("link", "response"),
        se.fit = FALSE, na.action = stats::na.pass, \dots)
\method{plot}{nb_robust}(x, which = 1:2,
     ask = length(which) > 1L && grDevices::dev.interactive(), \dots)
estfun.nb_robust(x, \dots)
bread.nb_robust(x, \dots)
}
\arguments{
  \item{x, object, formula}{an \code{"nb_robust"} fit (for
    \code{print.summary.nb_robust}, its summary).}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{whether to print significance stars.}
  \item{complete}{whether \code{vcov} keeps rows and columns of \code{NA}
    for aliased coefficients.}
  \item{alpha}{whether \code{vcov} adds the row and column of
    \eqn{\alpha}{alpha}.}
  \item{parm, level}{the coefficients (names or positions) and the level of
    the Wald intervals.}
  \item{type}{the kind of residuals, weights or predictions. Residuals:
    deviance (of the negative binomial with \eqn{\theta}{theta}), Pearson
    \eqn{(y - \mu)/\sqrt{\mu + \alpha\mu^2}}{(y - mu)/sqrt(mu + alpha mu^2)},
    response or working. Weights: combined (prior times x-weights times
    robustness weights), robustness, prior or x.}
  \item{newdata}{a data frame in which to predict; by default the fitted
    observations.}
  \item{se.fit}{whether to return standard errors (the delta method on the
    sandwich covariance).}
  \item{na.action}{what to do with missing values in \code{newdata}.}
  \item{which}{the displays: 1, the robustness weights against the Pearson
    residuals; 2, a normal QQ plot of the mid-quantile residuals
    \eqn{\Phi^{-1}((F(y-1) + F(y))/2)}{qnorm((F(y - 1) + F(y))/2)}, \eqn{F} the
    fitted negative binomial distribution function.}
  \item{ask}{whether to ask before each display.}
  \item{\dots}{passed on (\code{printCoefmat}, the plotting functions) or
    unused.}
}
\details{
  \code{estfun} and \code{bread} serve the \pkg{sandwich} package: the rows
  \eqn{\psi_i}{psi[i]} and \eqn{-n J^{-1}}{-n J^-1}, so that
  \code{bread \%*\% meat \%*\% t(bread) / n} is the covariance of the fit.
  The Jacobian of the robust equations is not symmetric, while
  \code{sandwich::sandwich} multiplies by the bread twice without
  transposing it; its result is therefore close to, but not the same as,
  \code{vcov(fit, alpha = TRUE)}, which is the one to use.
}
\value{
  \code{summary} returns a \code{"summary.nb_robust"} list with the
  coefficient table (estimates, standard errors, z values and p-values),
  the dispersion table (\eqn{\alpha}{alpha} and \eqn{\theta}{theta} with
  standard errors), the quantiles of the robustness weights and how the
  fit ended. \code{predict} returns a vector, or with \code{se.fit} a list
  with \code{fit}, \code{se.fit} and \code{residual.scale} (1). The others
  return what their generics promise.
}
\seealso{\code{\link{nb_robust}}}
\examples{
set.seed(2)
d <- data.frame(x = rnorm(200))
d$y <- rnbinom(200, mu = exp(1 + 0.4 * d$x), size = 2)
fit <- nb_robust(y ~ x, data = d)
confint(fit)
predict(fit, data.frame(x = c(-1, 0, 1)), type = "response", se.fit = TRUE)
head(residuals(fit, "pearson"))
plot(fit, which = 1)
}
\keyword{models}
