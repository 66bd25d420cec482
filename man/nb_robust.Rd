\name{nb_robust}
\alias{nb_robust}
\alias{nb_robust_fit}
\title{Robust Negative Binomial Regression}
\description{
  Fits a negative binomial regression with log link, mean
  \eqn{\mu_i = \exp(x_i'\beta + o_i)}{mu[i] = exp(x[i]'beta + offset[i])}
  and variance \eqn{\mu + \alpha\mu^2}{mu + alpha mu^2}, by bounded-influence
  (Huber-type, optimally bias-robust) estimating equations. The dispersion
  is reported both as \eqn{\alpha}{alpha} and as \eqn{\theta = 1/\alpha}{theta = 1/alpha},
  the parameter that \code{MASS::glm.nb} estimates. The interface and the
  fitted object follow \code{glm.nb}; outliers in the counts are
  down-weighted instead of inflating the dispersion and moving the
  coefficients.
}
\usage{
nb_robust(formula, data, weights, subset, na.action, offset, start = NULL,
          control = nb_robust_control(...), grid = NULL, model = TRUE,
          x = FALSE, y = TRUE, contrasts = NULL, cluster = NULL, ...)

nb_robust_fit(x, y, weights = NULL, offset = NULL, start = NULL,
              control = nb_robust_control(), grid = NULL, cluster = NULL)
}
\arguments{
  \item{formula}{a model formula with a count response, as for
    \code{\link[stats]{glm}}.}
  \item{data}{a data frame, list or environment holding the variables of the
    formula; by default the environment of \code{formula}.}
  \item{weights}{prior weights, non-negative; an observation of weight 2
    counts as two.}
  \item{subset}{an optional vector selecting the observations to use.}
  \item{na.action}{what to do with missing values (a function or its name),
    as for \code{\link[stats]{model.frame}}; with \code{na.exclude} the
    residuals, fitted values and weights are padded with \code{NA}.}
  \item{offset}{a known part of the linear predictor, one value per
    observation (offsets in the formula are added).}
  \item{start}{starting coefficients, one per column of the design matrix,
    optionally followed by a starting \eqn{\alpha}{alpha}. With
    \eqn{\alpha}{alpha} given the robust start is skipped.}
  \item{control}{settings made by \code{\link{nb_robust_control}}.}
  \item{grid}{\code{NULL} (the shipped correction grid, or one built around
    the estimate) or a \code{\link{correction_grid}} to use as it is.}
  \item{model, y}{(for \code{nb_robust}) whether to keep the model frame and
    the response in the result.}
  \item{x}{for \code{nb_robust}, whether to keep the design matrix; for
    \code{nb_robust_fit}, the design matrix itself (numeric, finite).}
  \item{contrasts}{\code{NULL} or a list of contrasts for factors, as for
    \code{\link[stats]{model.matrix}}.}
  \item{cluster}{\code{NULL}, or a cluster of the \pkg{parallel} package
    (\code{parallel::makePSOCKcluster()}, on this host or on others) whose
    workers have \pkg{vestrano} installed: each worker is sent its share of
    the rows once and runs the passes over them (on
    \code{control$threads} threads each); the fit is the same up to the
    order in which the workers' sums are added.}
  \item{\dots}{settings passed to \code{nb_robust_control} when
    \code{control} is not given.}
}
\details{
  With the score pair \eqn{s_i}{s[i]} of \eqn{y_i}{y[i]} (the derivatives of
  the log-likelihood in the mean and in \eqn{\alpha}{alpha}, see
  \code{\link{nb_scores}}), the correction terms \eqn{c}, \eqn{A} and
  \eqn{a} interpolated from the grid at \eqn{(\mu_i, \alpha)}{(mu[i], alpha)},
  \eqn{z_i = A(s_i - a)}{z[i] = A (s[i] - a)} and the robustness weight
  \eqn{W_i = \min(1, c/\|z_i\|)}{W[i] = min(1, c / |z[i]|)}, the estimate
  solves
  \deqn{\sum_i w_i W_i (s_{1i} - a_1)\mu_i x_i = 0,\qquad \sum_i w_i W_i (s_{2i} - a_2) = 0,}{sum w[i] W[i] (s1[i] - a1) mu[i] x[i] = 0,  sum w[i] W[i] (s2[i] - a2) = 0,}
  \eqn{w_i}{w[i]} being the prior weights times the x-weights. The
  correction terms make the equations unbiased at the model, with the
  efficiency chosen in \code{nb_robust_control} relative to maximum
  likelihood.

  The equations are solved by Newton's method on
  \eqn{(\beta, \log\alpha)}{(beta, log alpha)} jointly with their exact
  Jacobian, halving a step until the equations, standardised by the spread
  of their terms, decrease. The start is a robust Poisson fit
  (\code{robustbase::glmrob} where installed) and a trimmed moment estimate
  of \eqn{\alpha}{alpha} on a systematic subsample of at most
  \code{control$subsample} observations, followed by the robust fit on that
  subsample; no random numbers are drawn. Columns of the design that are
  linear combinations of others are dropped, as \code{glm} does, and get
  \code{NA} coefficients.

  The covariance is the sandwich \eqn{J^{-1} B J^{-T}}{J^-1 B J^-T}, with
  \eqn{J} the Jacobian of the equations in \eqn{(\beta, \alpha)}{(beta, alpha)}
  and \eqn{B = \sum_i \psi_i\psi_i'}{B = sum psi[i] psi[i]'}. The standard
  error of \eqn{\theta}{theta} is that of \eqn{\alpha}{alpha} times
  \eqn{1/\alpha^2}{1/alpha^2}. A coefficient whose observations all have
  means that vanish (a factor level with only zero counts) heads for minus
  infinity, as under maximum likelihood; it is listed in \code{separated}
  and given an infinite variance.

  The grid: at efficiency 0.95 the shipped grid is used while
  \eqn{\alpha}{alpha} stays within its range; otherwise a grid is built
  around the estimate (\code{correction_grid_for} where available) and the
  fit is resumed on it. Means outside the grid take the terms of its nearest
  edge; their counts are reported in \code{grid_info$outside}. When the
  dispersion equation asks for an \eqn{\alpha}{alpha} below the grid's
  lowest node (counts close to Poisson), \eqn{\alpha}{alpha} is held at that
  node, \code{alpha_at_edge} is \code{TRUE}, \eqn{\beta}{beta} is solved
  alone and a warning of class \code{"nb_robust_alpha_edge"} is signalled.
  A fit that does not converge returns its last iterate with
  \code{converged = FALSE}, a \code{status} saying why, and a warning of
  class \code{"nb_robust_convergence"}. Both classes also inherit from
  \code{"nb_robust_warning"}.
}
\value{
  \code{nb_robust} returns an object of class \code{"nb_robust"} (it does
  not inherit from \code{"glm"}: there is no likelihood, hence no
  \code{anova}, \code{logLik} or \code{AIC}); \code{nb_robust_fit} returns
  the same list without the formula parts and without a class. Elements:
  \item{coefficients}{named coefficients, \code{NA} for aliased columns.}
  \item{alpha, theta}{the dispersion and \eqn{1/\alpha}{1/alpha}.}
  \item{SE.alpha, SE.theta}{their standard errors (\code{NA} at the grid's
    edge).}
  \item{vcov}{the sandwich covariance of the estimated coefficients and
    \eqn{\alpha}{alpha}.}
  \item{fitted.values, linear.predictors}{\eqn{\mu_i}{mu[i]} and
    \eqn{\log\mu_i}{log mu[i]}.}
  \item{residuals}{working residuals \eqn{(y - \mu)/\mu}{(y - mu)/mu}.}
  \item{weights, robustness_weights, prior.weights, x_weights}{the combined
    weights \eqn{w_i W_i}{w[i] W[i]}, the robustness weights, the prior
    weights and the x-weights.}
  \item{y}{the counts (\code{nb_robust} with \code{y = FALSE} drops them).}
  \item{rank, aliased, separated}{the rank of the design, which columns are
    aliased and which coefficients head for minus infinity.}
  \item{df.residual, df.null}{observations of positive weight minus the rank,
    and minus 1.}
  \item{converged, iter, status}{how the iteration ended: \code{status} is
    \code{"converged"}, \code{"maxit"}, \code{"singular Jacobian"},
    \code{"no decrease of the equations"} or \code{"non-finite equations"}.}
  \item{alpha_at_edge}{whether \eqn{\alpha}{alpha} is held at the grid's
    lowest dispersion.}
  \item{equations, jacobian, psi}{the equations at the estimate, their
    Jacobian and the per-observation terms (rows of \eqn{\psi_i}{psi[i]}).}
  \item{offset, control, grid, grid_info}{the offset, the settings, the grid
    used and a summary of it (source, ranges, efficiency and the counts of
    observations outside it).}
  \item{call, formula, terms, model, na.action, xlevels, contrasts, nobs}{as
    for \code{glm} (\code{nb_robust} only).}
}
\references{
  Hampel, F. R., Ronchetti, E. M., Rousseeuw, P. J. and Stahel, W. A. (1986).
  \emph{Robust Statistics: The Approach Based on Influence Functions}.
  Wiley.

  Cantoni, E. and Ronchetti, E. (2001). Robust inference for generalized
  linear models. \emph{Journal of the American Statistical Association},
  96, 1022--1030.
}
\seealso{
  \code{\link{nb_robust_control}}, \code{\link{nb_robust_methods}},
  \code{MASS::glm.nb}.
}
\examples{
set.seed(1)
x <- rnorm(300)
y <- rnbinom(300, mu = exp(1 + 0.5 * x), size = 2)
y[1:10] <- y[1:10] * 10
fit <- nb_robust(y ~ x)
fit
summary(fit)
head(weights(fit, "robustness"))
}
\keyword{models}
\keyword{regression}
\keyword{robust}
