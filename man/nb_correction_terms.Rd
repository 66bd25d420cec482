\name{nb_correction_terms}
\alias{nb_correction_terms}
\title{Correction Terms Interpolated from a Grid}
\description{
  The bound, standardising matrix and centring vector of the robust
  equations at points (mean, dispersion), interpolated from the tables of a
  correction grid; optionally also at the two mean nodes of each point's
  grid cell.
  In the negative binomial model with mean \eqn{\mu}{mu} and dispersion
  \eqn{\alpha}{alpha}, variance \eqn{\mu + \alpha\mu^2}{mu + alpha * mu^2};
  \pkg{MASS} uses \eqn{\theta = 1/\alpha}{theta = 1/alpha}.
}
\usage{
nb_correction_terms(grid, mu, alpha, nodes = FALSE, \dots)
}
\arguments{
  \item{grid}{a \code{\link{correction_grid}}.}
  \item{mu, alpha}{the means and dispersions of the points; either may have
    length 1. Points outside the grid, infinite coordinates included, are
    allowed; missing values are not.}
  \item{nodes}{\code{TRUE} to add the terms at the lower and upper mean node
    of each point's cell, at the point's dispersion.}
  \item{\dots}{not used: any argument given here is an error naming it
    (\code{theta} or \code{size} with a hint to give \code{alpha = 1/theta}).}
}
\details{
  Each point is located in the grid and the seven tables are interpolated
  bilinearly in its cell (routine \code{ftitaab}, or \code{ftitaabn} with
  \code{nodes = TRUE}). A point outside the grid gets the tables continued as
  constants beyond their edges and a non-zero status. For the nodes, a mean
  below the range takes the first two mean nodes and one above it the last
  two.
}
\value{
  A list with one element (or matrix row) per point:
  \item{c}{the bound.}
  \item{amat}{the standardising matrix, a matrix with 4 columns in storage
    order: \code{m11}, \code{m21}, \code{m12}, \code{m22}.}
  \item{avec}{the centring vector, a matrix with columns \code{v1} (paired
    with the mean score) and \code{v2} (with the dispersion score).}
  \item{stat}{the integer location status: 0 inside, 1 or 2 dispersion below
    or above its range, 3 or 4 mean below or above its range.}
  With \code{nodes = TRUE} also \code{c1}, \code{amat1}, \code{avec1} (at the
  lower mean node), \code{c2}, \code{amat2}, \code{avec2} (at the upper mean
  node) and the node means \code{mnode1}, \code{mnode2}.
}
\seealso{\code{\link{nb_robust_equation_terms}}, which takes these terms.}
\examples{
alpha_nodes <- c(0.1, 0.6, 1.1)
mu_nodes <- c(1, 6, 11, 16)
# Tables affine in the two coordinates are interpolated exactly.
affine <- outer(alpha_nodes, mu_nodes, function(a, m) 1 + 2 * a + m / 4)
zero <- matrix(0, 3, 4)
grid <- correction_grid(alpha_nodes, mu_nodes,
                        list(tc = affine, tm11 = zero + 1, tm12 = zero,
                             tm21 = zero, tm22 = zero + 1, tv1 = zero,
                             tv2 = zero))
terms <- nb_correction_terms(grid, mu = c(3, 12, 40), alpha = 0.35)
terms$c
1 + 2 * 0.35 + c(3, 12, 16) / 4   # the third point lies above the mean range
terms$stat
nb_correction_terms(grid, mu = 3, alpha = 0.35, nodes = TRUE)[c("mnode1", "mnode2")]
}
\keyword{models}
\keyword{robust}
