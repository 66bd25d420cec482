\name{correction_grid_for}
\alias{correction_grid_for}
\alias{clear_correction_cache}
\title{A Correction Grid Chosen from the Data}
\description{
  For the negative binomial model with mean \eqn{\mu}{mu} and dispersion
  \eqn{\alpha}{alpha} (variance \eqn{\mu + \alpha\mu^2}{mu + alpha mu^2};
  \eqn{\theta = 1/\alpha}{theta = 1/alpha} as MASS uses it), returns a grid
  of correction terms of the optimal bias-robust estimator that covers the
  given means and a band of dispersions around the given ones, with node
  counts chosen so that halving the spacing changes no term by more than
  \code{tol}. Built blocks of nodes are cached on disk, so a grid needed
  again is read, not built.
}
\usage{
correction_grid_for(mu, alpha, efficiency = 0.95, tol = 0.05, band = 2,
                    max_nodes = 5000L, cache = getOption("vestrano.cache", TRUE),
                    progress = interactive(), weight = c("huber", "biweight"), ...)
clear_correction_cache()
}
\arguments{
  \item{mu}{the means to cover (fitted means of the data, for instance):
    positive, at least one.}
  \item{alpha}{the dispersion or dispersions around which the band is laid:
    positive.}
  \item{efficiency}{target efficiency of the estimate of the mean, both
    parameters estimated, in (0, 1) (see \code{\link{build_correction_grid}}).}
  \item{tol}{the largest change of the terms that halving the spacing of an
    axis may make, in the units of the equations (see Details).}
  \item{band}{the dispersion axis runs from \code{min(alpha) / band} to
    \code{max(alpha) * band}; greater than 1.}
  \item{max_nodes}{the largest number of nodes of the grid that is checked by
    halving; when it is reached, the grid so far is returned with a warning
    of class \code{"vestrano_grid_warning"}.}
  \item{cache}{read and store built blocks in
    \code{tools::R_user_dir("vestrano", "cache")}.}
  \item{progress}{show progress bars of builds that take over a second.}
  \item{weight}{the robustness weight, \code{"huber"} or \code{"biweight"}
    (see \code{\link{build_correction_grid}}).}
  \item{\dots}{settings passed to \code{\link{build_correction_grid}}:
    \code{eps}, \code{max_support}, \code{maxit}, \code{floor_tol}.}
}
\details{
  Both axes are log-spaced: the means from the smallest to the largest given
  (a range narrower than a factor 1.2 is widened by 10\% each way), the
  dispersions over the band. The start has about 3 nodes a decade of means
  and 5 over a band of 4. Each round halves the spacing of the axes along
  which the previous halving mattered, builds only the new nodes, and
  measures, at the new nodes, how far the bilinear interpolation of the
  coarser grid is from the terms there: the relative change of the bound,
  the centring error \eqn{|A(\tilde a - a)|}{|A (a~ - a)|} in standardized
  units and the largest element of \eqn{\tilde A A^{-1} - I}{A~ A^-1 - I}.
  Those are, to first order, the changes of the two defining equations
  (unbiasedness and standardization) that interpolation makes. The grid
  returned is the last one whose halving moved nothing by more than
  \code{tol}; attribute \code{"resolution"} holds \code{tol} and the moves
  measured along each axis.

  The terms are piecewise smooth in the mean (a support point changes from
  weighted to unweighted at a kink), so the interpolation error falls
  roughly like the spacing rather than its square near the kinks.

  The cache key holds the nodes, the efficiency, the weight, the builder's
  settings and its version. A cached file that cannot be read is rebuilt with a warning
  of class \code{"vestrano_cache_warning"}. A file is written under a
  temporary name, read back and only then given its name; when the write
  fails (a full disk, a directory without permission) nothing is left
  behind, the call goes on without the cache and warns once, with the same
  class. During \command{R CMD check} and the package's tests the cache is
  written only inside a temporary directory.
  \code{options(vestrano.cache = FALSE)} turns it off.

  The cache holds at most \code{getOption("vestrano.cache_max_mb", 50)}
  megabytes: after each write the files used least recently (a read counts
  as a use) are removed until it fits. \code{clear_correction_cache()}
  removes every file of the cache and returns their names invisibly.

  \code{\link{nb_robust}} builds a grid around its estimate when the
  efficiency is not that of the shipped grid (0.95) or the dispersion
  leaves it; such a grid serves that fit alone and is not cached unless
  \code{options(vestrano.cache_fit_grids = TRUE)}.

  The package also ships grids (means 0.005 to \eqn{10^4} on a log axis of
  30 nodes, dispersions 0 and \eqn{10^{-6}}{1e-6} to 20 on a log axis of 44;
  efficiencies 0.85, 0.90, 0.95 and 0.99, each for both weights) for the
  fitting code, so that a first fit needs no build.
}
\value{
  \code{correction_grid_for}: a \code{\link{correction_grid}} on log-spaced axes (\code{uniform} is
  \code{FALSE} unless an axis has two nodes): for the host-side fitting code,
  not for the routines that need equally spaced axes.
  \code{clear_correction_cache}: the files removed, invisibly.
}
\seealso{\code{\link{build_correction_grid}}, \code{\link{correction_grid}}}
\examples{
g <- correction_grid_for(mu = c(2, 5, 9), alpha = 0.5, tol = 0.1,
                         cache = FALSE, progress = FALSE)
g
attr(g, "resolution")
}
\keyword{robust}
\keyword{models}
