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
\alias{family.nb_robust}
\alias{df.residual.nb_robust}
\alias{logLik.nb_robust}
\alias{deviance.nb_robust}
\alias{extractAIC.nb_robust}
\alias{vcovHC.nb_robust}
\alias{tidy.nb_robust}
\alias{glance.nb_robust}
\alias{augment.nb_robust}
\alias{recover_data.nb_robust}
\alias{emm_basis.nb_robust}
\alias{model_parameters.nb_robust}
\title{Methods for Robust Negative Binomial Fits}
\description{
  Methods for \code{"nb_robust"} objects made by \code{\link{nb_robust}}
  (negative binomial, variance \eqn{\mu + \alpha\mu^2}{mu + alpha mu^2},
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} as in \code{MASS::glm.nb}).
  Standard errors come from the sandwich covariance; \code{update} works
  through the default method. The tests of nested fits (\code{anova},
  \code{drop1}) are described in \code{\link{nb_robust_tests}}. Methods
  for \pkg{sandwich}, \pkg{broom} (\code{tidy}, \code{glance},
  \code{augment}), \pkg{emmeans} and \pkg{parameters} are registered when
  those packages are loaded.
}
\usage{
\method{print}{nb_robust}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{summary}{nb_robust}(object, \dots)
\method{print}{summary.nb_robust}(x, digits = max(3L, getOption("digits") - 3L),
      signif.stars = getOption("show.signif.stars"), \dots)
\method{coef}{nb_robust}(object, \dots)
\method{vcov}{nb_robust}(object, complete = TRUE, alpha = FALSE, \dots)
\method{confint}{nb_robust}(object, parm, level = 0.95, \dots)
\method{family}{nb_robust}(object, \dots)
\method{df.residual}{nb_robust}(object, \dots)
\method{logLik}{nb_robust}(object, \dots)
\method{deviance}{nb_robust}(object, \dots)
\method{extractAIC}{nb_robust}(fit, scale = 0, k = 2, \dots)
\method{nobs}{nb_robust}(object, \dots)
\method{formula}{nb_robust}(x, \dots)
\method{model.frame}{nb_robust}(formula, \dots)
\method{residuals}{nb_robust}(object, type = c("deviance", "pearson", "response", "working"), \dots)
\method{weights}{nb_robust}(object, type = c("prior", "robustness", "combined", "x"), \dots)
\method{predict}{nb_robust}(object, newdata = NULL, type = c("link", "response", "terms"),
        se.fit = FALSE, terms = NULL, na.action = stats::na.pass, \dots)
\method{plot}{nb_robust}(x, which = 1:2,
     ask = length(which) > 1L && grDevices::dev.interactive(), \dots)
estfun.nb_robust(x, \dots)
bread.nb_robust(x, \dots)
vcovHC.nb_robust(x, type = c("HC0", "HC1", "HC2", "HC3", "HC4", "HC4m", "HC5"), \dots)
tidy.nb_robust(x, conf.int = FALSE, conf.level = 0.95, exponentiate = FALSE, \dots)
glance.nb_robust(x, \dots)
augment.nb_robust(x, data = NULL, newdata = NULL,
                  type.predict = c("link", "response"),
                  type.residuals = c("deviance", "pearson", "response"),
                  se_fit = FALSE, \dots)
recover_data.nb_robust(object, \dots)
emm_basis.nb_robust(object, trms, xlev, grid, \dots)
model_parameters.nb_robust(model, ci = 0.95, exponentiate = FALSE, \dots)
}
\arguments{
  \item{x, object, formula, fit, model}{an \code{"nb_robust"} fit (for
    \code{print.summary.nb_robust}, its summary).}
  \item{digits}{significant digits to print.}
  \item{signif.stars}{whether to print significance stars.}
  \item{complete}{whether \code{vcov} keeps rows and columns of \code{NA}
    for aliased coefficients.}
  \item{alpha}{whether \code{vcov} adds the row and column of
    \eqn{\alpha}{alpha}.}
  \item{parm, level}{the coefficients (names or positions; \code{"alpha"},
    or position one past the coefficients, for the dispersion) and the level
    of the Wald intervals.}
  \item{scale, k}{unused: \code{extractAIC} refuses.}
  \item{terms}{for \code{predict(type = "terms")}, the terms to return (by
    default all).}
  \item{conf.int, conf.level, ci}{whether to add Wald intervals, and their
    level.}
  \item{exponentiate}{whether to give the coefficients (and intervals) as
    rate ratios \eqn{\exp(\beta)}{exp(beta)}.}
  \item{data, type.predict, type.residuals, se_fit}{for \code{augment}:
    the data to augment (by default the model frame; \code{newdata}, when
    given, is augmented with predictions only), the scale of
    \code{.fitted}, the kind of \code{.resid}, and whether to add
    \code{.se.fit}.}
  \item{trms, xlev, grid}{as \pkg{emmeans} passes them to
    \code{emm_basis}.}
  \item{type}{the kind of residuals, weights or predictions. Residuals:
    deviance (of the negative binomial with \eqn{\theta}{theta}), Pearson
    \eqn{(y - \mu)/\sqrt{\mu + \alpha\mu^2}}{(y - mu)/sqrt(mu + alpha mu^2)},
    response or working. Weights: prior (the default, as for \code{glm}),
    robustness, combined (prior times x-weights times robustness weights) or
    x. Predictions: link, response, or the terms' contributions to the link
    centred as \code{predict.lm} centres them (their constant in attribute
    \code{"constant"}). For \code{vcovHC}, the type (only HC0 and HC1).}
  \item{newdata}{a data frame in which to predict (or, for \code{augment},
    to augment with predictions); by default the fitted observations.}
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
  \code{bread \%*\% meat \%*\% t(bread) / n} is the covariance of the fit
  (without prior weights; with them, the fit counts a prior weight as a
  frequency in the meat, \code{meat} does not). The Jacobian of the robust
  equations is not symmetric, while \code{sandwich::sandwich} (and with it
  \code{vcovCL}) multiplies by the bread twice without transposing it; its
  result is therefore close to, but not the same as,
  \code{vcov(fit, alpha = TRUE)}, which is the one to use.
  \code{sandwich::vcovHC(fit)} is the fit's own sandwich (HC0, the
  default here) or, with \code{type = "HC1"}, that times \eqn{n/(n-k)}{n/(n - k)}
  (\eqn{k} the estimated parameters, \eqn{\alpha}{alpha} among them); the
  types built on hat values assume a least-squares fit and are refused with
  an error of class \code{"nb_robust_unsupported"}.

  \code{family} is \code{MASS::negative.binomial(theta)} with log link, or
  \code{poisson(log)} when \eqn{\alpha = 0}{alpha = 0}. The tests are
  asymptotic: \code{df.residual} is \code{Inf}, so that
  \code{lmtest::coeftest} gives the z tests of \code{summary} and
  \pkg{emmeans} asymptotic intervals (the field \code{df.residual} keeps
  \eqn{n}{n} minus the rank, as \code{glm} has it). \code{confint} of
  \code{"alpha"} is a Wald interval on \eqn{\log\alpha}{log alpha} taken
  back, \code{NA} with a message when \eqn{\alpha}{alpha} is 0 or held at
  the grid's edge. \code{logLik}, \code{deviance} and \code{extractAIC}
  (hence \code{AIC}, \code{BIC} and \code{step}) refuse with an error of
  class \code{"nb_robust_no_likelihood"}: there is no likelihood; see
  \code{\link{nb_robust_tests}}. \code{car::linearHypothesis},
  \code{car::Anova} and \code{lmtest::waldtest(test = "Chisq")} give robust
  Wald tests from \code{coef} and \code{vcov}.

  A separated coefficient (see \code{\link{nb_robust}}) has a variance
  standing for its infinite one, \eqn{(10^4\max(1, |\beta|))^2}{(1e4 max(1, |beta|))^2},
  and no covariance with the others, so that contrasts of the others (in
  \code{predict}, \code{car}, \pkg{emmeans}) are those of the fit without
  its observations; \code{predict(se.fit = TRUE)} gives \code{Inf} for the
  rows that involve it.

  \code{tidy} gives the coefficient table of \code{summary} (term,
  estimate, std.error, statistic, p.value, and conf.low, conf.high),
  \code{glance} one row with alpha, theta, its standard error, the
  efficiency, the number of down-weighted observations, convergence and
  degrees of freedom (no log-likelihood), \code{augment} the data with
  \code{.fitted}, \code{.resid}, \code{.robustness_weight} (and
  \code{.se.fit}). \code{recover_data} and \code{emm_basis} follow
  \pkg{emmeans}' guide to extending it: marginal means with the sandwich
  covariance, asymptotic inference, and the log link, so that
  \code{type = "response"} back-transforms. \code{model_parameters} gives
  \pkg{parameters}' table of the z tests.
}
\value{
  \code{summary} returns a \code{"summary.nb_robust"} list with the
  coefficient table (estimates, standard errors, z values and p-values),
  the dispersion table (\eqn{\alpha}{alpha} and \eqn{\theta}{theta} with
  standard errors), the quantiles of the robustness weights and how the
  fit ended. \code{predict} returns a vector, or with \code{se.fit} a list
  with \code{fit}, \code{se.fit} and \code{residual.scale} (1). The others
  return what their generics promise (\code{tidy}, \code{glance} and
  \code{augment} a tibble where \pkg{tibble} is installed).
}
\seealso{\code{\link{nb_robust}}, \code{\link{nb_robust_tests}}}
\examples{
set.seed(2)
d <- data.frame(x = rnorm(200))
d$y <- rnbinom(200, mu = exp(1 + 0.4 * d$x), size = 2)
fit <- nb_robust(y ~ x, data = d)
confint(fit, c("x", "alpha"))
family(fit)
predict(fit, data.frame(x = c(-1, 0, 1)), type = "response", se.fit = TRUE)
head(residuals(fit, "pearson"))
plot(fit, which = 1)
}
\keyword{models}
