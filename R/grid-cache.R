# The on-disk cache of built grids, in tools::R_user_dir("vestrano", "cache"):
# one file per block of nodes, keyed by the nodes, the efficiency, the
# weight, the builder's settings and its version. During R CMD check and the tests it is
# written only into a temporary directory (R_USER_CACHE_DIR set by the test).
# Its size is bounded (option vestrano.cache_max_mb): past the bound the
# files used least recently are removed. clear_correction_cache() empties it.

cache_dir <- function() tools::R_user_dir("vestrano", which = "cache")

# The bound on the cache, in megabytes, when the option does not give one.
cache_max_mb_default <- 50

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

# Whether the grids that a fit builds around its own estimate are cached:
# each serves that fit alone, so not unless asked for with
# options(vestrano.cache_fit_grids = TRUE) (and the cache is not turned off).
# The fit passes this as correction_grid_for(cache = ).
fit_grid_cache <- function() {
  isTRUE(getOption("vestrano.cache_fit_grids", FALSE)) &&
    isTRUE(getOption("vestrano.cache", TRUE))
}

# A file name from the key: the MD5 sum of its serialization.
cache_file <- function(dir, key) {
  tmp <- tempfile("vestrano-key")
  on.exit(unlink(tmp))
  writeBin(serialize(key, NULL, version = 2L), tmp)
  file.path(dir, paste0("grid-", unname(tools::md5sum(tmp)), ".rds"))
}

# The cache files: the grids, and the parts of writes that never finished.
cache_files <- function(dir, parts = FALSE) {
  pattern <- if (parts) "^grid-.*\\.(rds|part)$" else "^grid-.*\\.rds$"
  list.files(dir, pattern = pattern, full.names = TRUE)
}

# What one call of correction_grid_for() has met in the cache: it warns
# about the cache once, and once a write has failed it writes no more.
new_cache_state <- function() {
  state <- new.env(parent = emptyenv())
  state$warned <- FALSE
  state$writable <- TRUE
  state
}

cache_warning <- function(state, message) {
  if (state$warned) return(invisible(FALSE))
  state$warned <- TRUE
  warning(structure(class = c("vestrano_cache_warning", "warning", "condition"),
                    list(message = message, call = NULL)))
  invisible(TRUE)
}

# The object in a cache file, or NULL when it cannot be read (R's own
# warnings about the file, a directory or a file without permission, are
# part of that answer and not passed on).
read_cache_file <- function(file) {
  tryCatch(readRDS(file), error = function(e) NULL, warning = function(w) NULL)
}

write_cache_file <- function(object, file) saveRDS(object, file)

# The grid of the nodes, from the cache when it holds them, otherwise built
# (and stored when the cache may be written). A file that cannot be read or
# does not hold what its name promises is rebuilt, with a warning.
cached_build <- function(alpha_nodes, mu_nodes, efficiency, settings, use_cache, progress,
                         state = new_cache_state(), weight = "huber") {
  key <- list(version = builder_version, alpha = as.double(alpha_nodes),
              mu = as.double(mu_nodes), efficiency = as.double(efficiency),
              weight = weight, settings = settings)
  build <- function() {
    do.call(build_correction_grid,
            c(list(alpha_nodes, mu_nodes, efficiency = efficiency, progress = progress,
                   weight = weight), settings))
  }
  if (!use_cache) return(build())
  dir <- cache_dir()
  file <- cache_file(dir, key)
  if (file.exists(file)) {
    held <- read_cache_file(file)
    ok <- is.list(held) && identical(held$key, key) && inherits(held$grid, "correction_grid") &&
      !inherits(tryCatch(check_any_grid(held$grid), error = identity), "error")
    if (ok) {
      # Marked as used, for the removal of the least recently used files.
      suppressWarnings(Sys.setFileTime(file, Sys.time()))
      return(held$grid)
    }
    cache_warning(state, sprintf("the cached grid '%s' is unreadable: rebuilt", file))
  }
  grid <- build()
  if (state$writable && cache_writable(dir)) store_grid(list(key = key, grid = grid), file, state)
  grid
}

# Writes under another name first, so that a reader never sees half a file,
# reads the part back (a full disk can cut a compressed file short without
# any error from the writer), and only then gives it its name. A write that
# fails leaves nothing behind and turns the cache off for the rest of the
# call, with one warning.
store_grid <- function(object, file, state) {
  dir <- dirname(file)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  tmp <- tempfile("grid-", tmpdir = dir, fileext = ".part")
  stored <- tryCatch({
    write_cache_file(object, tmp)
    identical(read_cache_file(tmp), object) && file.rename(tmp, file)
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!isTRUE(stored)) {
    unlink(tmp)
    state$writable <- FALSE
    cache_warning(state, sprintf(
      "the grid could not be written to the cache '%s' (a full disk or no permission): not cached",
      dir))
    return(invisible(FALSE))
  }
  trim_cache(dir, keep = file)
  invisible(TRUE)
}

# Removes the files used least recently (by modification time, which a read
# renews) until the cache holds at most vestrano.cache_max_mb megabytes; the
# file just written stays. Parts of writes that never finished go once they
# are a day old.
trim_cache <- function(dir, keep = character()) {
  max_mb <- getOption("vestrano.cache_max_mb", cache_max_mb_default)
  if (!is.numeric(max_mb) || length(max_mb) != 1L || is.na(max_mb) || max_mb < 0) {
    stop_arg("the option 'vestrano.cache_max_mb' must be a single non-negative number")
  }
  info <- file.info(cache_files(dir, parts = TRUE), extra_cols = FALSE)
  info <- info[!is.na(info$size) & !info$isdir, , drop = FALSE]
  stale <- endsWith(rownames(info), ".part") &
    difftime(Sys.time(), info$mtime, units = "days") > 1
  if (any(stale)) unlink(rownames(info)[stale])
  info <- info[endsWith(rownames(info), ".rds"), , drop = FALSE]
  info <- info[order(info$mtime), , drop = FALSE]
  excess <- sum(info$size) - max_mb * 2^20
  if (excess <= 0) return(invisible(character()))
  drop <- rownames(info)[!(rownames(info) %in% keep)]
  size <- info[drop, "size"]
  gone <- drop[seq_len(sum(cumsum(size) - size < excess))]
  unlink(gone)
  invisible(gone)
}

# Empties the cache of built grids; returns the files removed, invisibly.
clear_correction_cache <- function() {
  files <- cache_files(cache_dir(), parts = TRUE)
  unlink(files)
  invisible(files[!file.exists(files)])
}
