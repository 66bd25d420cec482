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
                  threads = getOption("vestrano.threads"))
}
\arguments{
  \item{efficiency}{the asymptotic efficiency at the model, relative to
    maximum likelihood, that sets the bound of the robustness weights; in
    (0, 1). Lower values down-weight more. The shipped grid serves 0.95;
    other values build a grid.}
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
}
\value{A list with the checked settings.}
\seealso{\code{\link{nb_robust}}}
\examples{
nb_robust_control(efficiency = 0.9, xweights = "mcd")
}
\keyword{models}
