\name{nb_robust_control}
\alias{nb_robust_control}
\title{Settings of the Robust Negative Binomial Fit}
\description{
  Checks and collects the settings of \code{\link{nb_robust}} (negative
  binomial with variance \eqn{\mu + \alpha\mu^2}{mu + alpha mu^2},
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} as in \code{MASS::glm.nb}).
}
\usage{
nb_robust_control(efficiency = 0.95, maxit = 50L, tol = 1e-8,
                  xweights = "none", trace = FALSE, subsample = 5000L,
                  threads = getOption("vestrano.threads"), weight = "huber")
}
\arguments{
  \item{efficiency}{the asymptotic efficiency of the mean parameters at the
    model, relative to maximum likelihood, that sets the bound of the
    robustness weights; in (0, 1). At each node (mean, dispersion) of the
    correction grid the bound is the smallest at which the efficiency of the
    mean, with the dispersion estimated from the same sample, reaches this
    value (the grid stores the dispersion's efficiency too:
    \code{fit$grid$efficiency_alpha}). Lower values down-weight more. Shipped
    grids serve 0.85, 0.90, 0.95 and 0.99 for both weights; other values
    build a grid.}
  \item{maxit}{the largest number of Newton iterations, at least 1.}
  \item{tol}{convergence threshold: the fit has converged when every
    equation, divided by the square root of the sum of its squared terms,
    is below \code{tol} in absolute value (a fraction of a standard error).}
  \item{xweights}{Mallows weights on the design: \code{"none"};
    \code{"mcd"}, weights \eqn{\min(1, (q/d^2)^2)}{min(1, (q/d^2)^2)} from the
    robust Mahalanobis distances \eqn{d} of the columns with more than two
    distinct values (minimum covariance determinant,
    \code{robustbase::covMcd}), \eqn{q} the 97.5\% point of chi-squared; or
    a vector of non-negative weights, one per observation used in the fit.
    They depend on the design only, so the equations stay unbiased. A column
    whose robust spread is 0 (its MAD is 0, as for a count that is mostly
    0, or the MCD is singular there) is left out of the distances, with a
    warning of class \code{"nb_robust_xweights"}.}
  \item{trace}{\code{TRUE} or a positive number prints one line per
    iteration.}
  \item{subsample}{the size (at least 100) of the systematic subsample on
    which the start is computed.}
  \item{threads}{the number of threads of each pass over the observations
    (1 to 1024). The default is the option \code{vestrano.threads} when it
    is set, otherwise half the logical cores (at least 1), and at most 2
    under \command{R CMD check}. The rows are split into blocks of fixed
    size whose sums are added in a fixed order, so the fit is the same,
    bit for bit, for every number of threads.}
  \item{weight}{the robustness weight of the standardized, centred score
    pair \eqn{z}: \code{"huber"}, the Huber-type weight
    \eqn{\min(1, c/|z|)}{min(1, c/|z|)}, which bounds the influence of an
    observation (the default), or \code{"biweight"}, Tukey's biweight
    \eqn{(1 - |z|^2/c^2)^2}{(1 - |z|^2/c^2)^2} for \eqn{|z| < c}{|z| < c} and
    0 beyond, which redescends: gross outliers get weight 0. The correction
    terms of either keep the equations unbiased at the model, and either
    bound is tuned to \code{efficiency}. A redescending fit starts from the
    Huber-type fit and goes on from there (its equations have several
    roots); see \code{\link{nb_robust}} for \code{rejected} and
    \code{start_fit}.}
}
\value{A list with the checked settings.}
\seealso{\code{\link{nb_robust}}}
\examples{
nb_robust_control(efficiency = 0.9, xweights = "mcd")
}
\keyword{models}
