# Faults met by probing the fit, the grids and the cache: an interrupt of a
# native helper, a cache on a full disk or with a directory in place of a
# file, the size of the cache, tables that no build makes, and input that
# reached the fit unrefused.

# Signals to processes and mounts are for the package's own test runs, not
# for R CMD check on CRAN's machines.
skip_on_cran_check <- function() {
  if (!identical(Sys.getenv("NOT_CRAN"), "true") && nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))) {
    skip("On CRAN")
  }
}

# ---- interrupts ------------------------------------------------------------

# What ends `code` when the process has sent itself SIGINT just before: the
# helper (called directly, so that R evaluates next to nothing first and
# does not see the interrupt itself) notices it and must raise it as R's own.
after_sigint <- function(code) {
  tryCatch({
    tools::pskill(Sys.getpid(), tools::SIGINT)
    force(code)
    "finished"
  }, interrupt = function(i) "interrupt", error = function(e) conditionMessage(e))
}

test_that("an interrupt in a native helper reaches interrupt handlers, and the session goes on", {
  skip_on_os("windows")
  skip_on_cran_check()
  set.seed(3)
  n <- 3e5
  y <- as.double(rnbinom(n, mu = 4, size = 2))
  x <- cbind(1, rnorm(n))
  g <- engine_log_grid()
  gp <- vestrano:::check_any_grid(g)
  fit_pass <- vestrano:::C_fit_pass
  pass <- function() vestrano:::robust_nb_pass(x, y, rep(0, n), rep(1, n), c(1, 0.1), 0.7, g)
  cases <- list(
    fit_pass = quote(.Call(fit_pass, x, y, rep(0, n), rep(1, n), c(1, 0.1), 0.7, gp$agrid,
                           gp$mgrid, gp$tables, FALSE, TRUE, NULL, 1L, 0L, TRUE)),
    scores = quote(.Call(vestrano:::C_vestrano_scores, y, 4, 0.5, 0)),
    dispersion_sum = quote(.Call(vestrano:::C_vestrano_dispersion_sum, y, 4, 0.5)),
    node_solver = quote(.Call(vestrano:::C_obre_column, 3, c(0.2, 0.5), NA_real_,
                              c(0.95, 1e-12, 2000, 1e-10, 200, 1e-6, 0))))
  for (k in names(cases)) {
    expect_identical(after_sigint(eval(cases[[k]])), "interrupt", label = k)
  }
  # Nothing is left pending: the same calls now finish.
  expect_length(pass()$sum, 3L)
  expect_equal(dim(nb_scores(y[1:10], mu = 4, alpha = 0.5)), c(10L, 2L))
})

test_that("an interrupt in the line search of a large fit ends it, seen as an interrupt", {
  skip_on_os("windows")
  skip_on_cran_check()
  dir <- tempfile("vestrano-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  done <- file.path(dir, "done")
  script <- file.path(dir, "fit.R")
  # A shell started by the child interrupts it, as a user's key would, 0.02 s
  # into the second pass over all 2e6 observations (on one thread, a pass
  # takes longer than that), once the child has marked that pass's start: past
  # the allocation of the pass's results (where R itself would take the
  # interrupt), in the loop over the observations. The child counts the
  # passes begun: at most one more may begin if the pass was over by then.
  # The shell is started before the data are made (forking a large process
  # takes a while) and in the background at once (system() ignores SIGINT
  # while it waits).
  trigger <- file.path(dir, "second-pass")
  shell <- sprintf("(while [ ! -e %s ]; do sleep 0.01; done; sleep 0.02; kill -INT %%d)",
                   shQuote(trigger))
  writeLines(c(
    "suppressPackageStartupMessages(library(vestrano))",
    sprintf("Sys.setenv(R_USER_CACHE_DIR = %s)", deparse(dir)),
    sprintf("system(sprintf(%s, Sys.getpid()), wait = FALSE)", deparse(shell)),
    "set.seed(1)",
    "n <- 2e6",
    "x <- rnorm(n)",
    "y <- rnbinom(n, mu = exp(1 + 0.3 * x), size = 2)",
    "passes <- 0L",
    "hook <- function(m) {",
    "  if (m < n) return(invisible())",
    "  passes <<- passes + 1L",
    sprintf("  if (passes == 2L) file.create(%s)", deparse(trigger)),
    "}",
    "trace('native_pass', tracer = bquote(.(hook)(length(y))),",
    "      where = asNamespace('vestrano'), print = FALSE)",
    "res <- tryCatch({ nb_robust(y ~ x, threads = 1L); 'finished' },",
    "                interrupt = function(i) 'interrupt',",
    "                error = function(e) paste('error:', conditionMessage(e)))",
    "# The session goes on after the interrupt.",
    sprintf("writeLines(c(res, passes, sum(nb_scores(c(0, 3), 2, 0.5)) > -Inf), %s)",
            deparse(done))),
    script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          env = c(paste0("R_LIBS=", libs), "TESTTHAT=true"), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  for (i in seq_len(1000)) {
    if (file.exists(done) && length(readLines(done, warn = FALSE)) == 3L) break
    Sys.sleep(0.02)
  }
  seen <- readLines(done)
  expect_identical(seen[c(1L, 3L)], c("interrupt", "TRUE"))
  expect_lte(as.integer(seen[2L]), 3L)
})

# ---- the cache -------------------------------------------------------------

# Points the user's cache at `dir` for one test; returns the package's cache
# directory inside it.
cache_at <- function(dir, env = parent.frame()) {
  old <- Sys.getenv("R_USER_CACHE_DIR", unset = NA)
  Sys.setenv(R_USER_CACHE_DIR = dir)
  restore <- if (is.na(old)) quote(Sys.unsetenv("R_USER_CACHE_DIR")) else
    bquote(Sys.setenv(R_USER_CACHE_DIR = .(old)))
  do.call(on.exit, list(restore, add = TRUE), envir = env)
  file.path(dir, "R", "vestrano")
}

# The cache warnings and other warnings of `code`, apart.
cache_warnings <- function(code) {
  seen <- list(cache = character(), other = character())
  value <- withCallingHandlers(code, warning = function(w) {
    k <- if (inherits(w, "vestrano_cache_warning")) "cache" else "other"
    seen[[k]] <<- c(seen[[k]], conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  c(seen, list(value = value))
}

grid_args <- list(c(1, 4), 0.5, tol = 0.2, progress = FALSE)
grid_for <- function(...) do.call(correction_grid_for, c(grid_args, list(...)))

test_that("a write that a full disk cuts short leaves no file and warns once", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_on_cran_check()
  skip_if_not(identical(unname(Sys.info()[["user"]]), "root"), "mounting needs root")
  mnt <- tempfile("vestrano-full")
  dir.create(mnt)
  on.exit(unlink(mnt, recursive = TRUE), add = TRUE)
  mounted <- system2("mount", c("-t", "tmpfs", "-o", "size=64k", "tmpfs", shQuote(mnt)),
                     stdout = FALSE, stderr = FALSE) == 0L
  skip_if_not(mounted, "cannot mount a small tmpfs here")
  on.exit(system2("umount", shQuote(mnt)), add = TRUE, after = FALSE)
  dir <- cache_at(mnt)
  dir.create(dir, recursive = TRUE)
  # The disk is full: a file of a few kilobytes is written (by gzip, on
  # closing) to no avail, and saveRDS() says nothing.
  filler <- file.path(mnt, "filler")
  try(writeBin(raw(65536), filler), silent = TRUE)
  reference <- grid_for(cache = FALSE)
  first <- cache_warnings(grid_for())
  expect_length(first$cache, 1L)
  expect_match(first$cache, "could not be written")
  expect_length(first$other, 0L)
  expect_identical(first$value$tables, reference$tables)
  expect_length(list.files(dir), 0L)
  # Space again: the next call neither finds a broken file nor warns.
  unlink(filler)
  again <- cache_warnings(grid_for())
  expect_length(again$cache, 0L)
  expect_gt(length(list.files(dir, pattern = "\\.rds$")), 0L)
  expect_length(cache_warnings(grid_for())$cache, 0L)
})

test_that("a cache that cannot be written is left alone with one warning", {
  root <- tempfile("vestrano-cache")
  dir <- cache_at(root)
  on.exit(unlink(root, recursive = TRUE), add = TRUE)
  # A file where the cache directory should be.
  dir.create(dirname(dir), recursive = TRUE)
  writeLines("not a directory", dir)
  reference <- grid_for(cache = FALSE)
  seen <- cache_warnings(grid_for(efficiency = 0.9))
  expect_length(seen$cache, 1L)
  expect_length(seen$other, 0L)
  expect_identical(seen$value$tables,
                   grid_for(efficiency = 0.9, cache = FALSE)$tables)
  expect_identical(readLines(dir), "not a directory")
})

test_that("a cache file that cannot be read gives one warning, not R's besides", {
  dir <- cache_at(tempfile("vestrano-cache"))
  on.exit(unlink(dirname(dirname(dir)), recursive = TRUE), add = TRUE)
  first <- grid_for()
  files <- list.files(dir, full.names = TRUE)
  # A directory in place of a file: unreadable, and it cannot be replaced.
  unlink(files[1L])
  dir.create(files[1L])
  seen <- cache_warnings(grid_for())
  expect_length(seen$cache, 1L)
  expect_match(seen$cache, "unreadable")
  expect_length(seen$other, 0L)
  expect_identical(seen$value$tables, first$tables)
  # A file without read permission (root reads it all the same).
  unlink(files[1L], recursive = TRUE)
  grid_for()
  Sys.chmod(files[2L], "000")
  seen <- cache_warnings(grid_for())
  expect_lte(length(seen$cache), 1L)
  expect_length(seen$other, 0L)
  expect_identical(seen$value$tables, first$tables)
})

test_that("the cache keeps to its bound, removing the files used least recently", {
  dir <- cache_at(tempfile("vestrano-cache"))
  on.exit(unlink(dirname(dirname(dir)), recursive = TRUE), add = TRUE)
  # Reading a file marks it as used.
  grid_for()
  files <- list.files(dir, full.names = TRUE)
  Sys.setFileTime(files, Sys.time() - 3600)
  grid_for()
  expect_true(all(file.mtime(files) > Sys.time() - 600))
  # Files of 100 KB, the oldest first; a part of a write left two days ago.
  unlink(files)
  names <- file.path(dir, sprintf("grid-%02d.rds", 1:6))
  for (k in seq_along(names)) {
    writeBin(as.raw(rep(k, 1e5)), names[k])
    Sys.setFileTime(names[k], Sys.time() - 3600 * (10 - k))
  }
  part <- file.path(dir, "grid-left.part")
  writeBin(raw(10), part)
  Sys.setFileTime(part, Sys.time() - 2 * 86400)
  old <- options(vestrano.cache_max_mb = 0.3)
  on.exit(options(old), add = TRUE)
  # The newest file is kept whatever its age, the others from the newest.
  vestrano:::trim_cache(dir, keep = names[1L])
  expect_identical(file.exists(names), c(TRUE, FALSE, FALSE, FALSE, TRUE, TRUE))
  expect_false(file.exists(part))
  # Through the cache itself: a bound of 0 keeps only the file just written.
  options(vestrano.cache_max_mb = 0)
  grid_for(efficiency = 0.9)
  expect_length(list.files(dir), 1L)
  options(vestrano.cache_max_mb = -1)
  expect_error(grid_for(efficiency = 0.85), "'vestrano.cache_max_mb'")
})

test_that("clear_correction_cache() empties the cache", {
  dir <- cache_at(tempfile("vestrano-cache"))
  on.exit(unlink(dirname(dirname(dir)), recursive = TRUE), add = TRUE)
  expect_length(clear_correction_cache(), 0L)
  grid_for()
  files <- list.files(dir, full.names = TRUE)
  expect_gt(length(files), 0L)
  expect_setequal(clear_correction_cache(), files)
  expect_length(list.files(dir), 0L)
  # Emptied, the cache is written again.
  grid_for()
  expect_length(list.files(dir), length(files))
})

test_that("the grids a fit builds for itself are cached only when asked", {
  dir <- cache_at(tempfile("vestrano-cache"))
  on.exit(unlink(dirname(dirname(dir)), recursive = TRUE), add = TRUE)
  old <- options(vestrano.cache_fit_grids = NULL, vestrano.cache = NULL)
  on.exit(options(old), add = TRUE)
  expect_false(vestrano:::fit_grid_cache())
  grid_for(cache = vestrano:::fit_grid_cache())
  expect_length(list.files(dir), 0L)
  options(vestrano.cache_fit_grids = TRUE)
  expect_true(vestrano:::fit_grid_cache())
  options(vestrano.cache = FALSE)
  expect_false(vestrano:::fit_grid_cache())
})

# ---- tables that no build makes --------------------------------------------

test_that("the fit refuses tables that the builder cannot make, naming the table", {
  d <- nb_regression_data(200, 0.5, seed = 5)
  g <- engine_log_grid()
  bad <- list(list("tc", 0, "'grid$tables$tc' must be greater than sqrt(2) everywhere"),
              list("tc", sqrt(2), "'grid$tables$tc' must be greater than sqrt(2) everywhere"),
              list("tm11", 0, "'grid$tables$tm11' must be positive everywhere"),
              list("tm22", -1, "'grid$tables$tm22' must be positive everywhere"))
  x <- cbind(1, d$x1)
  for (b in bad) {
    h <- g
    h$tables[[b[[1]]]][2, 3] <- b[[2]]
    expect_error(nb_robust(y ~ x1, data = d, grid = h), b[[3]], fixed = TRUE)
    expect_error(nb_robust_fit(x, d$y, grid = h), b[[3]], fixed = TRUE)
    expect_error(vestrano:::robust_nb_pass(x, d$y, rep(0, 200), rep(1, 200), c(1, 0), 0.5, h),
                 b[[3]], fixed = TRUE)
  }
  h <- g
  h$tables$tc[] <- 0
  expect_error(nb_robust(y ~ x1, data = d, grid = h), "24 of 24 values are not (the first 0)",
               fixed = TRUE)
  # The routines' wrappers still take any tables, to test the routines.
  u <- engine_uniform_grid()
  u$tables$tc[] <- 1
  expect_s3_class(correction_grid(u$agrid, u$mgrid, u$tables), "correction_grid")
  expect_length(nb_robust_equation(0.7, d$y, 3, u), 1L)
})

# ---- input that reached the fit --------------------------------------------

test_that("input that reached the fit unrefused is refused under its own name", {
  d <- nb_regression_data(200, 0.5, seed = 7)
  d$z <- 0
  dinf <- d
  dinf$y[4] <- Inf
  dx <- d
  dx$x1[9] <- -Inf
  x <- cbind(1, d$x1)
  cases <- list(
    list(quote(nb_robust(y ~ x1, data = d, control = nb_robust_control(xweights = rep(0, 200)))),
         "'xweights' must not be 0 at every observation"),
    list(quote(nb_robust_fit(x, d$y, control = nb_robust_control(xweights = rep(0, 200)))),
         "'xweights' must not be 0 at every observation"),
    list(quote(nb_robust(y ~ x1, data = d, weights = rep(c(1, 0), 100),
                         control = nb_robust_control(xweights = rep(c(0, 1), 100)))),
         "'xweights' must not be 0 at every observation"),
    list(quote(nb_robust(y ~ 0 + z, data = d)),
         "'formula' gives a model matrix whose columns are all zero"),
    list(quote(nb_robust_fit(matrix(0, 200, 2), d$y)), "'x' has no column that is not zero"),
    list(quote(nb_robust(y ~ x1, data = dinf)), "the response 'y' in 'data' must be finite"),
    list(quote(nb_robust(y ~ x1, data = dx)), "variable 'x1' in 'data' has non-finite values"),
    list(quote(nb_robust(y ~ log(z), data = d)),
         "variable 'log(z)' in 'data' has non-finite values"),
    list(quote(nb_robust(y ~ x1 + offset(log(z)), data = d)), "'offset' must be finite"),
    list(quote(nb_robust(y ~ x1, data = d, start = c(1, 0.5, 1e10))),
         "'start' must end with a dispersion alpha in [0, 10000]"),
    list(quote(nb_robust(y ~ x1, data = d, start = c(40, 0))), "'start' gives means up to"),
    list(quote(nb_robust_fit(x, d$y, start = c(1, 1e3, 0.5))), "'start' gives means up to"))
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
  }
  # Without 'data' the variables are named alone.
  yy <- dinf$y
  x1 <- d$x1
  expect_error(nb_robust(yy ~ x1), "the response 'yy' must be finite", fixed = TRUE)
})

test_that("a column of zeros beside others is aliased, without stray warnings", {
  d <- nb_regression_data(200, 0.5, seed = 8)
  d$z <- 0
  fit <- expect_silent(nb_robust(y ~ x1 + z, data = d))
  expect_true(is.na(coef(fit)[["z"]]))
  expect_identical(unname(fit$aliased), c(FALSE, FALSE, TRUE))
  ref <- nb_robust(y ~ x1, data = d)
  expect_equal(coef(fit)[1:2], coef(ref))
})
