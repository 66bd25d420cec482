# Grids chosen from the data, the on-disk cache of built grids, and the grid
# the package ships.

# Counts the builds (the runs over columns of means) while `code` runs.
count_builds <- function(code) {
  counter <- new.env()
  counter$n <- 0L
  tracer <- bquote(assign("n", .(counter)$n + 1L, envir = .(counter)))
  suppressMessages(trace("run_columns", tracer = tracer,
                         where = asNamespace("vestrano"), print = FALSE))
  on.exit(suppressMessages(untrace("run_columns", where = asNamespace("vestrano"))))
  value <- force(code)
  list(value = value, builds = counter$n)
}

# Points the user's cache at a fresh temporary directory for one test.
local_cache <- function(env = parent.frame()) {
  dir <- tempfile("vestrano-cache")
  old <- Sys.getenv("R_USER_CACHE_DIR", unset = NA)
  Sys.setenv(R_USER_CACHE_DIR = dir)
  restore <- if (is.na(old)) quote(Sys.unsetenv("R_USER_CACHE_DIR")) else
    bquote(Sys.setenv(R_USER_CACHE_DIR = .(old)))
  do.call(on.exit, list(restore, add = TRUE), envir = env)
  do.call(on.exit, list(bquote(unlink(.(dir), recursive = TRUE)), add = TRUE), envir = env)
  file.path(dir, "R", "vestrano")
}

# ---- grids from the data ---------------------------------------------------

test_that("the grid covers the means and a band of dispersions, to the stated tolerance", {
  dir <- local_cache()
  mu <- c(2, 3.5, 7, 20)
  g <- suppressMessages(correction_grid_for(mu, 0.4, tol = 0.05, progress = FALSE))
  expect_s3_class(g, "correction_grid")
  expect_equal(range(g$mgrid), c(2, 20))
  expect_equal(range(g$agrid), c(0.2, 0.8))
  expect_equal(diff(log(g$mgrid)), rep(diff(log(g$mgrid))[1L], g$nm - 1L))
  expect_false(g$uniform && g$nm > 2L)
  expect_identical(g$target, 0.95)
  res <- attr(g, "resolution")
  expect_true(all(res$moved <= 0.05))
  # Independently: the terms of the grid with every spacing halved, against
  # bilinear interpolation of this one (standardized units, as stated).
  half <- function(x) sort(c(x, sqrt(x[-1L] * x[-length(x)])))
  fine <- suppressMessages(build_correction_grid(half(g$agrid), half(g$mgrid), progress = FALSE))
  worst <- 0
  for (i in seq_len(fine$na)) for (j in seq_len(fine$nm)) {
    a <- fine$agrid[i]
    m <- fine$mgrid[j]
    ia <- min(findInterval(a, g$agrid), g$na - 1L)
    jm <- min(findInterval(m, g$mgrid), g$nm - 1L)
    u <- (a - g$agrid[ia]) / (g$agrid[ia + 1L] - g$agrid[ia])
    v <- (m - g$mgrid[jm]) / (g$mgrid[jm + 1L] - g$mgrid[jm])
    lin <- function(t) {
      (1 - u) * (1 - v) * t[ia, jm] + u * (1 - v) * t[ia + 1L, jm] +
        (1 - u) * v * t[ia, jm + 1L] + u * v * t[ia + 1L, jm + 1L]
    }
    near <- lapply(g$tables, lin)
    at <- grid_node(fine, i, j)
    a_near <- matrix(c(near$tm11, 0, near$tm12, near$tm22), 2L)
    worst <- max(worst, abs(near$tc / at$c - 1),
                 abs(at$A %*% (c(near$tv1, near$tv2) - at$a)),
                 abs(a_near %*% solve(at$A) - diag(2)))
  }
  expect_lte(worst, 0.05)
  # The reported moves are those of the last halving of each axis: an axis
  # that was not halved in the last round keeps the move measured with the
  # other axis coarser, so the two agree closely but not exactly.
  expect_equal(worst, max(res$moved), tolerance = 0.1)
})

test_that("a single mean and dispersion give a small grid around them", {
  local_cache()
  g <- suppressMessages(correction_grid_for(5, 1, tol = 0.2, band = 1.5, progress = FALSE))
  expect_true(g$mlo < 5 && g$mhi > 5)
  expect_equal(c(g$alo, g$ahi), c(1 / 1.5, 1.5))
})

test_that("bad arguments are refused", {
  cases <- list(
    list(list(0, 1), "'mu' must be positive"),
    list(list(numeric(0), 1), "'mu' must hold at least one mean"),
    list(list(1, -1), "'alpha' must be non-negative"),
    list(list(1, 0), "with at least one positive dispersion"),
    list(list(1, 1, efficiency = 1), "'efficiency' must lie in (0, 1)"),
    list(list(1, 1, tol = 0), "'tol' must be positive"),
    list(list(1, 1, band = 1), "'band' must be greater than 1"),
    list(list(1, 1, max_nodes = 2), "'max_nodes' must be at least 9"),
    list(list(1, 1, cache = NA), "'cache' must be TRUE or FALSE"),
    list(list(1, 1, foo = 1), "'...' may hold only 'eps', 'max_support', 'maxit', 'floor_tol'"))
  for (case in cases) {
    expect_error(do.call(correction_grid_for, case[[1L]]), case[[2L]], fixed = TRUE)
  }
})

# ---- the cache -------------------------------------------------------------

test_that("a miss builds and stores, a hit builds nothing", {
  dir <- local_cache()
  first <- count_builds(suppressMessages(
    correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE)))
  expect_gt(first$builds, 0L)
  files <- list.files(dir, pattern = "^grid-.*\\.rds$")
  expect_gt(length(files), 0L)
  again <- count_builds(correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE))
  expect_identical(again$builds, 0L)
  expect_identical(again$value, first$value)
  # Another efficiency is another key.
  other <- count_builds(suppressMessages(
    correction_grid_for(c(1, 4), 0.5, efficiency = 0.9, tol = 0.2, progress = FALSE)))
  expect_gt(other$builds, 0L)
})

test_that("a corrupted cache file is rebuilt with a warning", {
  dir <- local_cache()
  first <- suppressMessages(correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE))
  files <- list.files(dir, full.names = TRUE)
  writeBin(as.raw(1:50), files[1L])
  expect_warning(again <- correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE),
                 class = "vestrano_cache_warning")
  expect_identical(again$tables, first$tables)
  # The file was written again and now reads.
  expect_silent(correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE))
})

test_that("the cache is not written outside a temporary directory during the tests", {
  dir <- file.path(getwd(), "vestrano-cache-must-not-exist")
  old <- Sys.getenv("R_USER_CACHE_DIR", unset = NA)
  Sys.setenv(R_USER_CACHE_DIR = dir)
  on.exit({
    if (is.na(old)) Sys.unsetenv("R_USER_CACHE_DIR") else Sys.setenv(R_USER_CACHE_DIR = old)
    unlink(dir, recursive = TRUE)
  })
  skip_if(Sys.getenv("TESTTHAT") != "true" && !nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")))
  suppressMessages(correction_grid_for(c(1, 4), 0.5, tol = 0.2, progress = FALSE))
  expect_false(dir.exists(dir))
})

# ---- the shipped grid ------------------------------------------------------

test_that("the default grid loads without building and solves its equations", {
  got <- count_builds(vestrano:::default_correction_grid())
  expect_identical(got$builds, 0L)
  g <- got$value
  expect_s3_class(g, "correction_grid")
  # The axes hold their ends exactly; the dispersions start at the Poisson
  # limit, then run log-spaced from 1e-6.
  expect_identical(c(g$mlo, g$mhi, g$alo, g$agrid[2L], g$ahi), c(0.005, 1e4, 0, 1e-6, 20))
  expect_equal(diff(range(diff(log(g$mgrid)))), 0, tolerance = 1e-12)
  expect_equal(diff(range(diff(log(g$agrid[-1L])))), 0, tolerance = 1e-12)
  expect_identical(g$target, 0.95)
  expect_true(all(grid_target_efficiency(g) >= 0.95 - 1e-6))
  expect_true(all(abs(grid_target_efficiency(g)[!g$at_floor] - 0.95) < 1e-6))
  # Floor nodes sit at the small means only (up to 0.27: the efficiency of
  # the mean is higher at a given bound than that of the dispersion equation
  # alone, whose floor nodes stayed below 0.1).
  expect_true(all(g$mgrid[col(g$at_floor)[g$at_floor]] < 0.3))
  set.seed(3)
  for (k in sample(length(g$agrid) * length(g$mgrid), 6)) {
    i <- (k - 1L) %% g$na + 1L
    j <- (k - 1L) %/% g$na + 1L
    expect_lt(grid_equation_error(g, i, j, exact = TRUE), 1e-9)
  }
})

test_that("the axes hold the requested ranges exactly, and the Poisson limit when asked", {
  g <- suppressWarnings(correction_grid_for(c(0.01, 1000), 1, tol = 1, cache = FALSE,
                                            progress = FALSE))
  expect_identical(c(g$mlo, g$mhi), c(0.01, 1000))
  expect_identical(c(g$alo, g$ahi), c(1 / 2, 1 * 2))
  h <- suppressWarnings(correction_grid_for(c(0.3, 30), c(0, 0.5), tol = 1, band = 1.5,
                                            cache = FALSE, progress = FALSE))
  expect_identical(h$agrid[1L], 0)
  expect_identical(c(h$mlo, h$mhi, h$ahi), c(0.3, 30, 0.75))
  # The first positive dispersion keeps alpha times the largest mean at 0.01.
  expect_lte(h$agrid[2L] * h$mhi, 0.01 * (1 + 1e-12))
  expect_true(all(diff(h$agrid) > 0))
})
