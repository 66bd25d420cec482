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
    formula; by default the environment of \code{formula}. Or rows made
    by the workers of a cluster, \code{\link{nb_robust_cluster_data}()}.}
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
    \eqn{\alpha}{alpha} given the robust start is skipped. A start must be
    one the correction grids can follow: \eqn{\alpha}{alpha} at most
    \eqn{10^4}{1e4}, and coefficients that keep every mean at most
    \eqn{10^8}{1e8}.}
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
    order in which the workers' sums are added. Rows that the workers make
    themselves are fitted by giving \code{data =
    \link{nb_robust_cluster_data}(cl, ...)} (the cluster is then that of
    the data).}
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

  The dispersion ranges over \eqn{\alpha \ge 0}{alpha >= 0}: at
  \eqn{\alpha = 0}{alpha = 0} (the Poisson limit, \eqn{\theta = \infty}{theta = Inf})
  the dispersion score is its limit \eqn{((y - \mu)^2 - y)/2}{((y - mu)^2 - y)/2}
  and the correction terms those of the Poisson model. The equations are
  solved by Newton's method on \eqn{(\beta, \alpha)}{(beta, alpha)} jointly
  with their exact Jacobian. Where the dispersion's equation is negative at
  \eqn{\alpha = 0}{alpha = 0} (Poisson or under-dispersed counts),
  \eqn{\alpha}{alpha} stays at 0 and \eqn{\beta}{beta} solves the robust
  Poisson equations; a warning of class \code{"nb_robust_poisson_limit"}
  (which inherits from \code{"nb_robust_alpha_edge"}) says so, as
  \code{glm.nb} warns when \eqn{\theta}{theta} runs to infinity. A step is
  shortened until the merit (the squared equations standardised by the
  spread of their terms, the dispersion's equation counting at 0 only when it
  asks for more) decreases, without letting the robustness weights collapse:
  the equations also vanish where every weight does, and such a root is not
  an estimate. A step that finds nothing better is followed by a solve of the
  dispersion's equation alone; a run that stalls is tried again from the
  robust Poisson start at \eqn{\alpha = 0}{alpha = 0}. The start is a
  Huber-weighted Poisson fit (the offset used exactly) and a trimmed moment
  estimate of \eqn{\alpha}{alpha} (at least 0, with the factor
  \eqn{n/(n - p)}{n/(n - p)}) on a systematic subsample of at most
  \code{control$subsample} observations, followed by the robust fit on that
  subsample; no random numbers are drawn. With no more observations than
  coefficients the counts cannot identify \eqn{\alpha}{alpha}: it is held at
  0, with a warning of class \code{"nb_robust_alpha_unidentified"}. Counts
  whose start means exceed \eqn{10^7}{1e7} are refused at once (no grid is
  built that far) unless a \code{grid} is given. Columns of the design that are
  linear combinations of others (or zero) are dropped, as \code{glm} does,
  and get \code{NA} coefficients; a design with no column left is refused.
  An interrupt ends the fit wherever it lands, also inside a native pass,
  as R's own interrupt (\code{tryCatch(interrupt = )} sees it).

  The covariance is the sandwich \eqn{J^{-1} B J^{-T}}{J^-1 B J^-T}, with
  \eqn{J} the Jacobian of the equations in \eqn{(\beta, \alpha)}{(beta, alpha)}
  and \eqn{B = \sum_i \psi_i\psi_i'}{B = sum psi[i] psi[i]'}. The standard
  error of \eqn{\theta}{theta} is that of \eqn{\alpha}{alpha} times
  \eqn{1/\alpha^2}{1/alpha^2}. A coefficient whose observations all have
  means that vanish (a factor level with only zero counts) heads for minus
  infinity, as under maximum likelihood; it is listed in \code{separated},
  left out of the sandwich (whose other entries are then those of the fit
  without its observations) and given a variance that stands for an
  infinite one, \eqn{(10^4\max(1, |\beta|))^2}{(1e4 max(1, |beta|))^2},
  finite so that contrasts of the other coefficients stay defined, with no
  covariance with them. Prior weights are frequencies: an observation of
  weight \eqn{f}{f} enters the Jacobian \eqn{f}{f} times and the meat as
  \eqn{f}{f} copies, \eqn{\psi_i\psi_i'/f}{psi[i] psi[i]'/f}, so that
  standard errors are those of the data with the rows repeated.

  The grid: at the efficiencies 0.85, 0.90, 0.95 and 0.99 a shipped grid is
  used (dispersions from 0 to 20, means 0.005 to \eqn{10^4}{1e4}); otherwise,
  or when the data need more, a grid from \eqn{\alpha = 0}{alpha = 0} up to
  four times the dispersion is built for the fit (\code{correction_grid_for},
  not cached unless \code{options(vestrano.cache_fit_grids = TRUE)}), and
  whenever an iterate leaves the grid the iteration goes on on a grid around
  it. Means outside the grid take the terms of its nearest
  edge; their counts are reported in \code{grid_info$outside}, and when
  more than 1\% of the fitted means (other than those below 0.005) lie
  outside the grid's mean axis, or any lie a decade or more beyond it, or
  \eqn{\alpha}{alpha} lies beyond the grid's dispersion axis, a warning of
  class \code{"nb_robust_grid_coverage"} says by how much. On a caller's grid that does not reach \eqn{\alpha = 0}{alpha = 0}, a
  dispersion equation that asks for less than the grid's lowest node holds
  \eqn{\alpha}{alpha} there, with a warning of class
  \code{"nb_robust_alpha_edge"}.
  A fit that does not converge returns its last iterate with
  \code{converged = FALSE}, a \code{status} saying why, and a warning of
  class \code{"nb_robust_convergence"}; a root whose robustness weights have
  collapsed (their mean below 0.2) or whose means have all vanished is
  never reported as converged: its status is \code{"collapsed"} and the
  warning has class \code{"nb_robust_collapse"} as well. All these classes
  also inherit from \code{"nb_robust_warning"}.
}
\value{
  \code{nb_robust} returns an object of class \code{"nb_robust"} (it does
  not inherit from \code{"glm"}: there is no likelihood, hence no
  \code{logLik} or \code{AIC}; \code{anova} and \code{drop1} give robust
  Wald and score tests, see \code{\link{nb_robust_tests}});
  \code{nb_robust_fit} returns
  the same list without the formula parts and without a class. Elements:
  \item{coefficients}{named coefficients, \code{NA} for aliased columns.}
  \item{alpha, theta}{the dispersion and \eqn{1/\alpha}{1/alpha}.}
  \item{SE.alpha, SE.theta}{their standard errors (\code{NA} at the Poisson
    limit, where \eqn{\alpha}{alpha} is on the boundary, and at the edge of
    a caller's grid).}
  \item{vcov}{the sandwich covariance of the estimated coefficients and
    \eqn{\alpha}{alpha}.}
  \item{fitted.values, linear.predictors}{\eqn{\mu_i}{mu[i]} and
    \eqn{\log\mu_i}{log mu[i]}.}
  \item{residuals}{working residuals \eqn{(y - \mu)/\mu}{(y - mu)/mu}.}
  \item{weights, robustness_weights, prior.weights, x_weights}{the combined
    weights \eqn{w_i W_i}{w[i] W[i]}, the robustness weights, the prior
    weights and the x-weights (\code{weights(fit)} returns the prior
    weights, as for \code{glm}; its \code{type} reaches the others).}
  \item{y}{the counts (\code{nb_robust} with \code{y = FALSE} drops them).}
  \item{rank, aliased, separated}{the rank of the design, which columns are
    aliased and which coefficients head for minus infinity.}
  \item{df.residual, df.null}{observations of positive weight minus the rank,
    and minus 1.}
  \item{converged, iter, status}{how the iteration ended: \code{status} is
    \code{"converged"}, \code{"maxit"}, \code{"singular Jacobian"},
    \code{"no decrease of the equations"}, \code{"stalled"},
    \code{"not concave"} (at the Poisson limit, coefficients whose objective
    is not concave there while the dispersion's equation asks for more,
    when the profile of that equation finds no root either),
    \code{"collapsed"}, \code{"left the grid"} or
    \code{"non-finite equations"}.}
  \item{alpha_at_edge}{whether \eqn{\alpha}{alpha} is held at its lowest
    value: the Poisson limit 0 (\code{alpha == 0}), or the lowest node of a
    caller's grid that does not reach it.}
  \item{equations, jacobian, meat}{the equations at the estimate, their
    Jacobian and the meat \eqn{B}{B} of the sandwich, formed by the last
    pass of the fit. The per-observation terms (rows of
    \eqn{\psi_i}{psi[i]}, n x (p + 1)) are not kept: \code{sandwich::estfun()}
    makes them again by one pass at the estimate.}
  \item{weight}{the robustness weight of the fit, \code{"huber"} or
    \code{"biweight"} (see \code{\link{nb_robust_control}}).}
  \item{rejected}{the observations (indices, named) whose robustness weight
    is 0: with the biweight, those beyond the bound; empty for the
    Huber-type weight, which never reaches 0.}
  \item{start_fit}{for a biweight fit, the Huber-type fit it started from:
    its \code{beta}, \code{alpha}, \code{converged}, \code{status} and
    \code{iter}; \code{NULL} otherwise.}
  \item{offset, control, grid, grid_info}{the offset, the settings, the grid
    used and a summary of it: \code{source} (\code{"shipped"}, a shipped
    grid chosen by the fit; \code{"built"}, a grid built in the fit;
    \code{"given"}, the caller's grid),
    \code{rebuilds}, the grid's \code{alpha_range} and \code{mu_range},
    \code{efficiency}, \code{outside} (the counts of the native pass beyond
    each edge), \code{fitted_mu_range} (of the fitted means from 0.005 up),
    \code{mu_outside} and \code{mu_outside_share} (the fitted means from
    0.005 up outside the mean axis, as a number and a share) and
    \code{alpha_outside}.}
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
drop1(fit)
}
\keyword{models}
\keyword{regression}
\keyword{robust}
