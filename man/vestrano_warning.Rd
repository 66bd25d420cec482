\name{vestrano_warning}
\alias{vestrano_warning}
\title{Warnings of the Native Routines}
\description{
  The numbered warnings that the native routines print are raised by the R
  functions of the package as R warnings of class
  \code{c("vestrano_warning", "warning", "condition")}; the R functions add
  a few of their own, of subclasses of it. (The model: mean \eqn{\mu}{mu},
  dispersion \eqn{\alpha}{alpha}, variance
  \eqn{\mu + \alpha\mu^2}{mu + alpha * mu^2}; \eqn{\theta = 1/\alpha}{theta = 1/alpha}
  in \pkg{MASS}.)
}
\details{
  A \code{"vestrano_warning"} condition has the fields
  \describe{
    \item{\code{message}}{the warning in words with its code, e.g.
      \code{"point outside the correction grid (code 404): mean below its
      range (0.5 to 20.5) in 58 of 100 rows (58\%); mean above its range
      (0.5 to 20.5) in 3 of 100 rows (3\%)"};}
    \item{\code{call}}{the call of the R function that raised it;}
    \item{\code{code}}{the integer message code;}
    \item{\code{label}}{the 8-character label of the routine that printed it,
      blank-padded (\code{"RGFLEQ3 "}, \code{"FTITAAB "}).}
  }
  The codes and labels:
  \tabular{lll}{
    401 \tab \code{"FTITAAB "}, \code{"FTITAABN"} \tab point outside the correction grid: dispersion below its range\cr
    402 \tab \code{"FTITAAB "}, \code{"FTITAABN"} \tab point outside the correction grid: dispersion above its range\cr
    403 \tab \code{"FTITAAB "}, \code{"FTITAABN"} \tab point outside the correction grid: mean below its range\cr
    404 \tab \code{"FTITAAB "}, \code{"FTITAABN"} \tab point outside the correction grid: mean above its range\cr
    402 \tab \code{"RGFLEQML"}, \code{"RGFLEQ3 "} \tab iteration limit reached\cr
    499 \tab \code{"RGFLEQML"}, \code{"RGFLEQ3 "} \tab no root found\cr
  }
  A grid warning carries 400 plus the largest location status over the rows
  looked up; the mean's codes (403, 404) win over the dispersion's. Its
  message names every side of the grid that was crossed, and the condition
  has the numbers of rows of means crossing each as fields
  \code{mean_below}, \code{mean_above}, \code{dispersion_below},
  \code{dispersion_above}, out of \code{rows} (counted in R from the row
  means, and from the dispersion or, for a solver, the root or the range
  when none was found). A 499 warning of a solver says on which side the
  equation keeps its sign over the range searched, with the field
  \code{sign} (1 or -1); see \code{\link{nb_dispersion_ml}}.

  The warnings of the R functions themselves have \code{code} and
  \code{label} \code{NA}:
  \describe{
    \item{\code{"vestrano_noninteger_counts"}}{counts that are not whole
      numbers, their number in the field \code{count} (see
      \code{\link{nb_scores}});}
    \item{\code{"vestrano_scan_outside_grid"}}{a robust solve whose range
      leaves the grid's dispersion range, with the fields \code{lower},
      \code{upper}, \code{alo}, \code{ahi}.}
  }

  The R functions call the routines with their warning switch on, capture
  what the routines print (so nothing reaches the console) and convert it:
  the codes are exactly those the routines print. Each distinct pair of
  label and code is raised once per call, after the results are complete,
  in the order first printed; a robust solve may thus raise a grid warning
  and a solver warning. The solvers also keep the conditions in the
  \code{warnings} element of their result.

  The conditions work with the usual tools: \code{suppressWarnings()} muffles
  them, \code{tryCatch(..., vestrano_warning = function(w) ...)} catches the
  first one, and \code{withCallingHandlers()} with
  \code{invokeRestart("muffleWarning")} collects them all and lets the call
  return its value.

  Called directly through \code{.Fortran}, the routines print their warnings
  as two lines, e.g. \samp{RGFLEQ3 : warning no} and \samp{[1] 499}.
}
\seealso{\code{\link{nb_dispersion_ml}}, \code{\link{nb_robust_equation}}}
\examples{
set.seed(2)
y <- rnbinom(30, mu = 4, size = 1)

# A range that holds no root: the estimate is NA, with a warning.
fit <- suppressWarnings(nb_dispersion_ml(y, 4, lower = 50, upper = 60))
fit$status
fit$warnings[[1]]$code

w <- tryCatch(nb_dispersion_ml(y, 4, lower = 50, upper = 60),
              vestrano_warning = function(w) w)
class(w)
conditionMessage(w)

# Collect the warnings and keep the result.
seen <- list()
fit <- withCallingHandlers(
  nb_dispersion_ml(y + 0.5, 4, maxit = 0),
  vestrano_warning = function(w) {
    seen[[length(seen) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
vapply(seen, conditionMessage, "")
}
\keyword{misc}
