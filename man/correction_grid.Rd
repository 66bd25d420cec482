\name{correction_grid}
\alias{correction_grid}
\alias{print.correction_grid}
\alias{summary.correction_grid}
\alias{print.summary.correction_grid}
\title{Correction Grid}
\description{
  For the negative binomial model with mean \eqn{\mu}{mu} and dispersion
  \eqn{\alpha}{alpha} (variance \eqn{\mu + \alpha\mu^2}{mu + alpha mu^2};
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} as MASS uses it), bundles the
  grid of dispersion and mean nodes and the seven tables of correction terms
  that the robust routines interpolate.
}
\usage{
correction_grid(alpha_nodes, mu_nodes, tables)

\method{print}{correction_grid}(x, \dots)

\method{summary}{correction_grid}(object, \dots)

\method{print}{summary.correction_grid}(x, \dots)
}
\arguments{
  \item{alpha_nodes}{dispersion nodes: finite and strictly increasing, at
    least 2. The robust routines need them equally spaced (to a relative
    tolerance of \code{sqrt(.Machine$double.eps)} on the spacing); other
    spacings (a log-spaced axis, for instance) make a grid for the host-side
    fitting code.}
  \item{mu_nodes}{mean nodes, under the same conditions.}
  \item{tables}{a list with the seven numeric
    \code{length(alpha_nodes)} by \code{length(mu_nodes)} matrices \code{tc}
    (the bound, non-negative), \code{tm11}, \code{tm12}, \code{tm21},
    \code{tm22} (the standardising matrix, element by element), \code{tv1},
    \code{tv2} (the centring vector); rows follow the dispersion nodes,
    columns the mean nodes. All values finite. A plain vector of the right
    length is read column by column; other elements of the list are
    ignored.}
  \item{x, object}{a correction grid, or its summary.}
  \item{\dots}{passed to \code{print} for the summary; otherwise unused.}
}
\details{
  The routines locate a point (mean, dispersion) from the bounds and the
  node count of each axis alone, and interpolate bilinearly with the node
  values; hence the equal spacing that the functions calling them require
  (they refuse a grid with other axes, naming the axis). A point outside the grid takes the
  tables continued as constants beyond its edges and is reported by a
  location status: 0 inside (bounds included), 1 or 2 for a dispersion below
  or above its range, 3 or 4 for a mean below or above its range (the
  mean's code wins).

  The functions that take a grid check it again, so a grid whose elements
  were edited by hand is refused if its parts no longer agree.
  \code{build_correction_grid()} computes the tables for a robust fit.
}
\value{
  \code{correction_grid} returns a list of class \code{"correction_grid"}
  with the arguments that the routines take: \code{alo}, \code{ahi} (first
  and last dispersion node), \code{mlo}, \code{mhi} (first and last mean
  node), \code{agrid}, \code{na} (the dispersion nodes and their number),
  \code{mgrid}, \code{nm} (the mean nodes and their number),
  \code{tables} (the seven tables as double matrices, in the order above),
  \code{efficiency} and \code{efficiency_alpha} (the efficiencies of the
  mean and of the dispersion attained at each node, see
  \code{\link{build_correction_grid}}; \code{NA} for tables given by the
  user), \code{at_floor} (logical, the nodes at the smallest bound with a
  solution), \code{target} (the target efficiency of the mean or
  \code{NA}), \code{weight} (\code{"huber"} or \code{"biweight"}) and
  \code{uniform} (\code{TRUE} when both axes are equally
  spaced).

  \code{summary} returns an object of class \code{"summary.correction_grid"}
  with the axes (nodes, range, step when equally spaced, and spacing:
  \code{"equal"}, \code{"log"} or \code{"other"}) and the range of every
  table.
}
\seealso{\code{\link{build_correction_grid}}, \code{\link{correction_grid_for}},
  \code{\link{nb_correction_terms}}, \code{\link{nb_dispersion_robust}}}
\examples{
# Identity standardising matrix, zero centring and a bound larger than any
# score: every robust weight is 1 and the robust equations become the
# likelihood ones.
alpha_nodes <- seq(0.05, 4.05, length.out = 3)
mu_nodes <- seq(0.5, 20.5, length.out = 3)
flat <- function(v) matrix(v, length(alpha_nodes), length(mu_nodes))
grid <- correction_grid(alpha_nodes, mu_nodes,
                        list(tc = flat(1e6), tm11 = flat(1), tm12 = flat(0),
                             tm21 = flat(0), tm22 = flat(1), tv1 = flat(0),
                             tv2 = flat(0)))
grid
summary(grid)
}
\keyword{models}
