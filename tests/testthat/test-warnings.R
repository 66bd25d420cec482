# Numbered native warnings as R conditions: the R functions raise, once per
# call and after their results are complete, one "vestrano_warning" for each
# distinct warning that the routine prints when called directly, with the
# same code and label, and print nothing themselves.

# The warnings that come from the routines (those of the R functions
# themselves have no label).
raised_pairs <- function(warnings) {
  warnings <- Filter(function(w) !is.na(w$label), warnings)
  data.frame(label = vapply(warnings, function(w) w$label, ""),
             code = iface_codes(warnings), stringsAsFactors = FALSE)
}

# The wrapper raises what the direct call prints, and that is `codes`.
expect_same_warnings <- function(wrapper, direct, codes) {
  expected <- printed_pairs(direct)
  got <- iface_collect(wrapper)
  expect_identical(raised_pairs(got$warnings), expected)
  expect_identical(expected$code, codes)
}

# ---- main paths ------------------------------------------------------------

test_that("each warning a routine prints becomes one R warning with its code and label", {
  d <- iface_data()
  g <- iface_grid()
  x <- seq_along(d$y) / 10
  # eqalpha, label "FTITAAB ": 400 plus the largest status over the rows.
  expect_same_warnings(nb_robust_equation(0.5, d$y, c(d$mu[-4], 30), g, idx = d$idx),
                       robust_eqalpha(0.5, d$y, c(d$mu[-4], 30), d$idx, g, w = 1, iwarn = 1L),
                       404L)
  expect_same_warnings(nb_robust_equation(0.5, d$y, c(30, 0.2, 4, 9), g, idx = d$idx),
                       robust_eqalpha(0.5, d$y, c(30, 0.2, 4, 9), d$idx, g, w = 1, iwarn = 1L),
                       404L)
  expect_same_warnings(nb_robust_equation(0.05, d$y, d$mu, g, idx = d$idx),
                       robust_eqalpha(0.05, d$y, d$mu, d$idx, g, w = 1, iwarn = 1L), 401L)
  expect_same_warnings(nb_robust_equation(3, d$y, d$mu, g, idx = d$idx),
                       robust_eqalpha(3, d$y, d$mu, d$idx, g, w = 1, iwarn = 1L), 402L)
  # eq1eq2, label "FTITAABN".
  expect_same_warnings(nb_joint_equations(0.5, x, d$y, c(0.2, d$mu[-1]), 1, 0, g, idx = d$idx),
                       joint_eq1eq2(0.5, x, d$y, c(0.2, d$mu[-1]), rep(1, 4), rep(0, 4), d$idx, g,
                                    w = 1, iwarn = 1L), 403L)
  # rgfleqml: no sign change; the iteration limit.
  expect_same_warnings(nb_dispersion_ml(d$y, d$mu, d$idx, lower = 5, upper = 9, tol = 1e-8),
                       robust_rgfleqml(y = d$y, mu = d$mu, idx = d$idx, afirst = 5,
                                       alast = 9), 499L)
  expect_same_warnings(nb_dispersion_ml(d$y, d$mu, d$idx, maxit = 1, tol = 1e-8),
                       robust_rgfleqml(y = d$y, mu = d$mu, idx = d$idx, maxit = 1), 402L)
  # rgfleq3: a scan below the grid's dispersion range that finds no root;
  # the iteration limit.
  expect_same_warnings(nb_dispersion_robust(d$y, d$mu, g, d$idx, lower = 0.01, upper = 0.05,
                                            nscan = 3, tol = 1e-8),
                       robust_rgfleq3(y = d$y, mu = d$mu, idx = d$idx, grid = g, w = 1,
                                      afirst = 0.01, alast = 0.05, nscan = 3, iwarn = 1L),
                       c(401L, 499L))
  expect_same_warnings(nb_dispersion_robust(d$y, d$mu, g, d$idx, tol = 1e-300, maxit = 2),
                       robust_rgfleq3(y = d$y, mu = d$mu, idx = d$idx, grid = g, w = 1,
                                      tol = 1e-300, maxit = 2, iwarn = 1L), 402L)
})

test_that("the conditions carry class, code, label, call and a message in words", {
  d <- iface_data()
  g <- iface_grid()
  cases <- list(
    list(quote(nb_robust_equation(0.05, d$y, d$mu, g, idx = d$idx)), 401L, "FTITAAB ",
         paste("point outside the correction grid (code 401): dispersion below its range",
               "(0.1 to 2.1) in 4 of 4 rows (100%)")),
    list(quote(nb_robust_equation(3, d$y, d$mu, g, idx = d$idx)), 402L, "FTITAAB ",
         paste("point outside the correction grid (code 402): dispersion above its range",
               "(0.1 to 2.1) in 4 of 4 rows (100%)")),
    list(quote(nb_joint_equations(0.5, 1, d$y, 0.2, 1, 0, g)), 403L, "FTITAABN",
         paste("point outside the correction grid (code 403): mean below its range",
               "(0.5 to 20.5) in 1 of 1 rows (100%)")),
    list(quote(nb_joint_equations(0.5, 1, d$y, 25, 1, 0, g)), 404L, "FTITAABN",
         paste("point outside the correction grid (code 404): mean above its range",
               "(0.5 to 20.5) in 1 of 1 rows (100%)")),
    list(quote(nb_dispersion_ml(d$y, 4, maxit = 0)), 402L, "RGFLEQML",
         "iteration limit reached (code 402)"),
    list(quote(nb_dispersion_robust(d$y, 4, g, lower = 2, upper = 2.1, nscan = 2)), 499L,
         "RGFLEQ3 ", paste("no root found (code 499): the equation is negative over the whole",
                           "scan (2 to 2.1): under-dispersed or Poisson-like data, or a root",
                           "below 'lower'; the scan lies within the grid's dispersion range"))
  )
  for (case in cases) {
    w <- tryCatch(eval(case[[1]]), vestrano_warning = function(w) w)
    expect_identical(class(w), c("vestrano_warning", "warning", "condition"))
    expect_identical(w$code, case[[2]])
    expect_identical(w$label, case[[3]])
    expect_identical(conditionMessage(w), case[[4]])
    expect_identical(conditionCall(w), case[[1]])
  }
})

test_that("the wrappers print nothing, and the routines still print when called directly", {
  d <- iface_data()
  g <- iface_grid()
  expect_identical(capture.output(suppressWarnings({
    nb_dispersion_ml(d$y, 4, lower = 5, upper = 9)
    nb_dispersion_robust(d$y, 30, g, nscan = 5)
    nb_robust_equation(0.5, d$y, 30, g)
    invisible(nb_joint_equations(0.5, 1, d$y, 30, 1, 0, g))
  })), character())
  expect_identical(capture.output(invisible(robust_rgfleqml(y = d$y, mu = 4, idx = rep(1L, 60),
                                                            afirst = 5, alast = 9))),
                   c("RGFLEQML: warning no", "[1] 499"))
})

test_that("suppressWarnings, tryCatch and withCallingHandlers work as with any warning", {
  d <- iface_data()
  g <- iface_grid()
  run <- function() nb_dispersion_robust(d$y, d$mu, g, d$idx, lower = 0.01, upper = 0.05,
                                         nscan = 3)
  # Muffled: nothing reaches an outer handler, and the result is the same.
  outer <- 0L
  quiet <- withCallingHandlers(suppressWarnings(run()),
                               warning = function(w) outer <<- outer + 1L)
  expect_identical(outer, 0L)
  collected <- iface_collect(run())
  expect_identical(quiet, collected$value)
  # Collected: the function's own warning about the scan first, then the
  # routines' in the order printed, and the same ones on the result.
  expect_identical(iface_codes(collected$warnings), c(NA, 401L, 499L))
  expect_s3_class(collected$warnings[[1]], "vestrano_scan_outside_grid")
  expect_identical(collected$value$warnings, collected$warnings)
  expect_identical(collected$value$status, "no_root")
  # Caught by class, or as any warning: the first one.
  expect_s3_class(tryCatch(run(), vestrano_warning = function(w) w), "vestrano_scan_outside_grid")
  expect_s3_class(tryCatch(run(), warning = function(w) w), "vestrano_scan_outside_grid")
  expect_identical(tryCatch(run(), vestrano_scan_outside_grid = function(w) NULL,
                            vestrano_warning = function(w) w$code), NULL)
  expect_warning(expect_warning(expect_warning(run(), "leaves the grid's dispersion range",
                                               class = "vestrano_scan_outside_grid"),
                                "dispersion below its range", class = "vestrano_warning"),
                 "no root found", class = "vestrano_warning")
})

test_that("the solver status follows the failure values and the solver's own warning", {
  d <- iface_data()
  g <- iface_grid()
  # rgfleq3 tests convergence before the limit: with maxit = 0 the first
  # interpolated point converges under a loose tolerance and stops at the
  # limit under a tight one, with the same count.
  loose <- iface_collect(nb_dispersion_robust(d$y, d$mu, g, d$idx, tol = 1e6, maxit = 0))
  tight <- iface_collect(nb_dispersion_robust(d$y, d$mu, g, d$idx, tol = 1e-300, maxit = 0))
  expect_identical(loose$value[c("iter", "status")], list(iter = 0L, status = "converged"))
  expect_identical(loose$warnings, list())
  expect_identical(tight$value[c("iter", "status")], list(iter = 0L, status = "iteration_limit"))
  expect_identical(tight$value$alpha,
                   robust_rgfleq3(y = d$y, mu = d$mu, idx = d$idx, grid = g, w = 1, tol = 1e-300,
                                  maxit = 0)$alpha)
  # rgfleqml tests the limit first: the same loose tolerance stops at the limit.
  ml <- iface_collect(nb_dispersion_ml(d$y, d$mu, d$idx, tol = 1e6, maxit = 0))
  expect_identical(ml$value$status, "iteration_limit")
  expect_identical(ml$value$alpha,
                   iface_quiet(robust_rgfleqml(y = d$y, mu = d$mu, idx = d$idx, tol = 1e6,
                                               maxit = 0))$alpha)
})

# ---- edge cases ------------------------------------------------------------

test_that("a grid warning printed at every evaluation is raised once", {
  d <- iface_data()
  g <- iface_grid()
  # Every row above the mean range: every evaluation is flagged, and with a
  # tolerance that cannot be met the solver gives up after 2 nscan of them.
  printed <- capture.output(r <- robust_rgfleq3(y = d$y, mu = 30, idx = rep(1L, 60), grid = g,
                                                w = 1, nscan = 5, tol = 1e-300, iwarn = 1L))
  expect_gt(sum(printed == "FTITAAB : warning no"), 1)
  got <- iface_collect(nb_dispersion_robust(d$y, 30, g, nscan = 5, tol = 1e-300))
  expect_identical(iface_codes(got$warnings), c(404L, 499L))
  expect_identical(got$value[c("alpha", "iter")], list(alpha = NA_real_, iter = NA_integer_))
})

test_that("empty data are refused by the solvers, and routine rgfleq3 finds no root in them", {
  expect_error(nb_dispersion_robust(numeric(0), numeric(0), iface_grid()),
               "'y' must hold at least one count", fixed = TRUE)
  expect_identical(printed_pairs(robust_rgfleq3(y = numeric(0), mu = numeric(0), idx = integer(0),
                                                grid = iface_grid(), w = 1, iwarn = 1L)),
                   data.frame(label = "RGFLEQ3 ", code = 499L, stringsAsFactors = FALSE))
})

test_that("lines that are not numbered warnings pass through to the console", {
  lines <- c("a note", "RGFLEQ3 : warning no", "[1] 499", "FTITAABN: warning no", "[1] 403")
  expect_output(pairs <- vestrano:::parse_native_messages(lines), "^a note$")
  expect_identical(pairs, data.frame(label = c("RGFLEQ3 ", "FTITAABN"), code = c(499L, 403L),
                                     stringsAsFactors = FALSE))
})

# ---- what the warnings say ---------------------------------------------------

test_that("a grid warning names every side crossed and how many rows crossed it", {
  g <- iface_grid()
  set.seed(8)
  # Means from far below to far above the grid's mean range (0.5 to 20.5),
  # as on RecreationDemand: most rows below it, a few above.
  mu <- c(runif(58, 0.001, 0.4), runif(39, 1, 20), runif(3, 30, 3900))
  y <- rnbinom(100, mu = mu, size = 2)
  cases <- list(
    list(quote(nb_robust_equation(0.5, y, mu, g)), 0.5),
    list(quote(nb_robust_equation(3, y, mu, g)), 3),
    list(quote(nb_joint_equations(0.05, 1, y, mu, 1, 0, g)), 0.05))
  for (case in cases) {
    got <- iface_collect(eval(case[[1]]))
    expect_length(got$warnings, 1L)
    w <- got$warnings[[1]]
    alpha <- case[[2]]
    fields <- list(mean_below = sum(mu < g$mlo), mean_above = sum(mu > g$mhi),
                   dispersion_below = if (alpha < g$alo) 100L else 0L,
                   dispersion_above = if (alpha > g$ahi) 100L else 0L, rows = 100L)
    expect_identical(w[names(fields)], fields)
    expect_match(conditionMessage(w), "mean below its range (0.5 to 20.5) in 58 of 100 rows (58%)",
                 fixed = TRUE)
    expect_match(conditionMessage(w), "mean above its range (0.5 to 20.5) in 3 of 100 rows (3%)",
                 fixed = TRUE)
    expect_identical(grepl("dispersion below", conditionMessage(w)), alpha < g$alo)
    expect_identical(grepl("dispersion above", conditionMessage(w)), alpha > g$ahi)
  }
})

test_that("no root found says on which side of the scan the equation keeps its sign", {
  d <- iface_data()
  g <- iface_grid()
  set.seed(9)
  wide <- rnbinom(200, mu = 5, size = 0.05)     # alpha = 20, above 'upper'
  poisson <- rpois(200, 5)                      # no positive root
  positive <- "positive over the whole scan (0.001 to 10): the data look more dispersed"
  negative <- "negative over the whole scan (0.001 to 10): under-dispersed or Poisson-like"
  cases <- list(
    list(quote(nb_dispersion_ml(wide, 5)), positive, 1L),
    list(quote(nb_dispersion_ml(poisson, 5)), negative, -1L),
    list(quote(nb_dispersion_ml(wide, 5, tol = 1e-8)), positive, 1L),
    list(quote(nb_dispersion_ml(poisson, 5, tol = 1e-8)), negative, -1L))
  for (case in cases) {
    got <- iface_collect(eval(case[[1]]))
    w <- got$warnings[[length(got$warnings)]]
    expect_identical(got$value$status, "no_root")
    expect_identical(w$code, 499L)
    expect_match(conditionMessage(w), paste("no root found (code 499): the equation is", case[[2]]),
                 fixed = TRUE)
    expect_identical(w$sign, case[[3]])
  }
  # A range where every score of the routine is not a number (1/alpha^2
  # overflows) and is stored as 0: the routine finds no root, and the side is
  # named from the host's equation, which is accurate at any small alpha (it
  # is the Poisson limit there, positive for these over-dispersed counts).
  got <- iface_collect(nb_dispersion_ml(wide, 5, lower = 1e-300, upper = 1e-250))
  w <- got$warnings[[1]]
  expect_identical(got$value$status, "no_root")
  expect_match(conditionMessage(w), "positive over the whole scan (1e-300 to 1e-250)",
               fixed = TRUE)
  expect_identical(w$sign, 1L)
  # The robust solver also says whether its scan left the grid's range.
  inside <- iface_collect(nb_dispersion_robust(d$y, d$mu, g, d$idx, lower = 2, upper = 2.1))
  expect_match(conditionMessage(inside$warnings[[1]]),
               "the scan lies within the grid's dispersion range")
  beyond <- iface_collect(nb_dispersion_robust(d$y, d$mu, g, d$idx, lower = 2.5, upper = 4,
                                               tol = 1e-8))
  expect_match(conditionMessage(beyond$warnings[[length(beyond$warnings)]]),
               "the scan runs beyond the grid's dispersion range (0.1 to 2.1)", fixed = TRUE)
})

test_that("a scan that leaves the grid's dispersion range is warned about", {
  d <- iface_data()
  g <- iface_grid()
  inside <- iface_collect(nb_dispersion_robust(d$y, d$mu, g, d$idx, lower = 0.2, upper = 2))
  expect_identical(inside$warnings, list())
  for (range in list(c(0.05, 2), c(0.2, 3), c(0.01, 5))) {
    got <- iface_collect(nb_dispersion_robust(d$y, d$mu, g, d$idx, lower = range[1],
                                              upper = range[2]))
    w <- got$warnings[[1]]
    expect_s3_class(w, "vestrano_scan_outside_grid")
    expect_identical(w[c("lower", "upper", "alo", "ahi")],
                     list(lower = range[1], upper = range[2], alo = 0.1, ahi = 2.1))
    expect_match(conditionMessage(w), "drifts toward the maximum-likelihood one")
  }
})
