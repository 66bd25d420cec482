# The on-disk cache of built grids, in tools::R_user_dir("vestrano", "cache"):
# one file per block of nodes, keyed by the nodes, the efficiency, the
# builder's settings and its version. During R CMD check and the tests it is
# written only into a temporary directory (R_USER_CACHE_DIR set by the test).

cache_dir <- function() tools::R_user_dir("vestrano", which = "cache")

cache_writable <- function(dir) {
  checking <- nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")) ||
    identical(Sys.getenv("TESTTHAT"), "true")
  if (!checking) return(TRUE)
  inside <- function(path, root) {
    path <- normalizePath(path, winslash = "/", mustWork = FALSE)
    root <- normalizePath(root, winslash = "/", mustWork = FALSE)
    startsWith(path, paste0(root, "/"))
  }
  inside(dir, tempdir())
}

# A file name from the key: the MD5 sum of its serialization.
cache_file <- function(dir, key) {
  tmp <- tempfile("vestrano-key")
  on.exit(unlink(tmp))
  writeBin(serialize(key, NULL, version = 2L), tmp)
  file.path(dir, paste0("grid-", unname(tools::md5sum(tmp)), ".rds"))
}

# The grid of the nodes, from the cache when it holds them, otherwise built
# (and stored when the cache may be written). A file that cannot be read or
# does not hold what its name promises is rebuilt, with a warning.
cached_build <- function(alpha_nodes, mu_nodes, efficiency, settings, use_cache, progress) {
  key <- list(version = builder_version, alpha = as.double(alpha_nodes),
              mu = as.double(mu_nodes), efficiency = as.double(efficiency),
              settings = settings)
  build <- function() {
    do.call(build_correction_grid,
            c(list(alpha_nodes, mu_nodes, efficiency = efficiency, progress = progress),
              settings))
  }
  if (!use_cache) return(build())
  dir <- cache_dir()
  file <- cache_file(dir, key)
  if (file.exists(file)) {
    held <- tryCatch(readRDS(file), error = function(e) NULL)
    ok <- is.list(held) && identical(held$key, key) && inherits(held$grid, "correction_grid") &&
      !inherits(tryCatch(check_any_grid(held$grid), error = identity), "error")
    if (ok) return(held$grid)
    warning(structure(class = c("vestrano_cache_warning", "warning", "condition"),
                      list(message = sprintf("the cached grid '%s' is unreadable: rebuilt", file),
                           call = NULL)))
  }
  grid <- build()
  if (cache_writable(dir)) {
    dir.create(dir, recursive = TRUE, showWarnings = FALSE)
    # Written under another name first, so that a reader never sees half a file.
    tmp <- tempfile("grid-", tmpdir = dir, fileext = ".part")
    saved <- tryCatch({
      saveRDS(list(key = key, grid = grid), tmp)
      file.rename(tmp, file)
    }, error = function(e) FALSE, warning = function(w) FALSE)
    if (!isTRUE(saved)) unlink(tmp)
  }
  grid
}
