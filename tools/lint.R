# Lints the package's R code and tests with the settings of .lintr and exits
# non-zero when there is any lint. Run from the repository root:
#   Rscript tools/lint.R
if (!requireNamespace("lintr", quietly = TRUE)) {
  stop("lintr is not installed (Debian: r-cran-lintr)", call. = FALSE)
}
targets <- c("R", "tests", "tools/lint.R")
lints <- unlist(lapply(targets, function(path) {
  if (dir.exists(path)) lintr::lint_dir(path) else lintr::lint(path)
}), recursive = FALSE)
class(lints) <- "lints"
if (length(lints)) {
  print(lints)
  cat(sprintf("%d lint%s\n", length(lints), if (length(lints) == 1L) "" else "s"))
  quit(status = 1L)
}
cat("no lints\n")
