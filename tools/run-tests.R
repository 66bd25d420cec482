# Runs the test suite against the package installed in each library given on
# the command line and ends with one line "N passed, M failed" over all of
# them (a test counts as failed when any expectation in it failed or errored).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 0L) args <- "lib"
suppressPackageStartupMessages(library(testthat))

passed <- 0L
failed <- 0L
for (lib in args) {
  cat(sprintf("== tests against the build in %s ==\n", lib))
  old <- .libPaths()
  .libPaths(c(normalizePath(lib), old))
  res <- tryCatch(
    testthat::test_dir("tests/testthat", package = "vestrano", load_package = "installed",
                       reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                       stop_on_failure = FALSE, stop_on_warning = FALSE),
    error = function(e) {
      cat("test run failed: ", conditionMessage(e), "\n", sep = "")
      NULL
    })
  .libPaths(old)
  if (is.null(res)) {
    failed <- failed + 1L
    next
  }
  df <- as.data.frame(res)
  bad <- df$failed > 0 | df$error
  failed <- failed + sum(bad)
  passed <- passed + sum(!bad & !df$skipped)
  # Unload so that the next library's build is the one tested.
  if ("vestrano" %in% loadedNamespaces()) unloadNamespace("vestrano")
}
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0L) 1L else 0L)
