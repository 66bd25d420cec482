\name{nb_robust_cluster_data}
\alias{nb_robust_cluster_data}
\title{Rows Made by the Workers of a Cluster, for a Robust Fit}
\description{
  Lets every worker of a cluster of the \pkg{parallel} package make its own
  share of the rows, so that data too large for the calling process can be
  fitted by \code{\link{nb_robust}} without ever sitting there.
}
\usage{
nb_robust_cluster_data(cl, data, formula, contrasts = NULL, weights = NULL,
                       xweights = NULL)
}
\arguments{
  \item{cl}{a cluster (\code{parallel::makePSOCKcluster()} and the like)
    whose workers have vestrano installed.}
  \item{data}{a function called on worker \code{j} of \code{k} as
    \code{data(j, k)}, returning that worker's data frame; or one file name
    per worker (an \code{.rds} file, else a CSV file) read there. The rows of
    the fit are those of worker 1, then worker 2, and so on.}
  \item{formula}{the model formula of the fit.}
  \item{contrasts}{as for \code{\link{nb_robust}}.}
  \item{weights}{\code{NULL}, or the name of a column of the workers' data
    holding the prior (frequency) weights.}
  \item{xweights}{\code{NULL}, or the name of a column of the workers' data
    holding Mallows x-weights (\code{"mcd"} weights cannot be formed from
    rows that stay on the workers).}
}
\details{
  The factor levels are gathered first and agreed across the workers (the
  levels of a factor in worker order, those of a character variable
  sorted), so that every worker builds the same columns; each worker then
  keeps its design, counts, offsets and weights. Pass the result as
  \code{data} to \code{nb_robust(formula, data = )}, with the same formula.
  The fit forms on the workers everything it needs of the rows: the
  cross-products for the rank and the aliased columns, the sums of the
  iteration's spread floor, the passes of the Newton iteration, the start's
  subsample (the rows a fit in one process takes) and the sums that find
  separated columns; only n-long vectors (counts, weights, offsets and the
  last pass's fitted values, linear predictors and robustness weights) come
  back, no copy of the design. The estimates are those of the fit of the
  same rows in one process.

  \code{weights}, \code{subset}, \code{offset}, \code{na.action},
  \code{start} and \code{x = TRUE} of \code{nb_robust} are refused with such
  data (rows with missing values are dropped on the workers; an offset goes
  in the formula). Methods that need the model frame again
  (\code{model.frame}, \code{sandwich::estfun}, \code{predict} without
  \code{newdata}) are not available for the fit; \code{coef}, \code{vcov},
  \code{summary}, \code{confint}, \code{fitted} and \code{predict(newdata =
  )} are. The rows stay on the workers until
  \code{vestrano:::cluster_release(cl, data$key)} or the workers stop.
}
\value{
  An object of class \code{"vestrano_cluster_data"}: the cluster, the key
  the workers keep their rows under, the rows per worker, the column names,
  the agreed levels, the formula and the terms.
}
\seealso{\code{\link{nb_robust}}}
\examples{
\dontrun{
cl <- parallel::makePSOCKcluster(4)
make <- function(j, k) {
  set.seed(j)
  n <- 1e6
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n))
  d$y <- rnbinom(n, mu = exp(1 + 0.2 * d$x1), size = 2)
  d
}
cd <- nb_robust_cluster_data(cl, make, y ~ x1 + x2)
fit <- nb_robust(y ~ x1 + x2, data = cd, control = nb_robust_control(threads = 2))
parallel::stopCluster(cl)
}
}
