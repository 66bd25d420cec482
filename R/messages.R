# Numbered native warnings as R conditions.
#
# The routines report through messnb, which prints two lines per warning:
# "<label>: warning no" (the 8-character routine label) and "[1] <code>".
# The wrappers run the routines with their warning switch on, capture what
# they print and turn each distinct (label, code) pair into one R warning of
# class "vestrano_warning", raised after the results are in. The codes are
# thus exactly those that the routines print, and nothing reaches the
# console twice.

# Grid-location codes: 400 plus the largest location status met.
grid_status_text <- c("401" = "dispersion below its range",
                      "402" = "dispersion above its range",
                      "403" = "mean below its range",
                      "404" = "mean above its range")

grid_labels <- c("FTITAAB ", "FTITAABN")

native_warning_text <- function(code, label) {
  text <- if (label %in% grid_labels && as.character(code) %in% names(grid_status_text)) {
    paste0("point outside the correction grid: ", grid_status_text[[as.character(code)]])
  } else if (code == 402L) {
    "iteration limit reached"
  } else if (code == 499L) {
    "no root found"
  } else {
    paste0("warning from ", trimws(label))
  }
  sprintf("%s (code %d)", text, code)
}

vestrano_warning <- function(code, label, call = NULL) {
  code <- as.integer(code)
  structure(list(message = native_warning_text(code, label), call = call,
                 code = code, label = label),
            class = c("vestrano_warning", "warning", "condition"))
}

# Counts that are not whole numbers are no counts of the model: the sum in
# the dispersion score runs over trunc(y - 1) terms, so the score of such a
# count jumps at every integer and an estimate from them is not that of the
# model. One warning per call, with the number of such counts, raised with
# the call's other warnings (and kept on a solver's result).
noninteger_counts <- function(y, call = NULL, count = sum(y != trunc(y))) {
  if (count == 0L) return(list())
  message <- sprintf(paste("%d count%s not whole number%s: the dispersion score uses trunc(y - 1)",
                           "terms of its sum and jumps at every integer"),
                     count, if (count == 1L) " is" else "s are", if (count == 1L) "" else "s")
  list(package_warning("vestrano_noninteger_counts", message, list(count = as.integer(count)),
                       call))
}

# A warning of the R functions themselves (no routine prints it): code and
# label are NA, `class` names what it is about, `fields` go on the condition.
package_warning <- function(class, message, fields = list(), call = NULL) {
  structure(c(list(message = message, call = call, code = NA_integer_, label = NA_character_),
              fields),
            class = c(class, "vestrano_warning", "warning", "condition"))
}

# The robust estimate needs the correction terms at the trial dispersions;
# past the grid's dispersion range they are held at its edge, and the
# estimate drifts toward the maximum-likelihood one without a word from the
# routines while the root stays inside the scan.
scan_outside_grid <- function(ctl, g, call = NULL) {
  if (ctl$lower >= g$alo && ctl$upper <= g$ahi) return(list())
  list(package_warning(
    "vestrano_scan_outside_grid",
    sprintf(paste("the scan (%s to %s) leaves the grid's dispersion range (%s to %s): beyond it",
                  "the correction terms are held at the edge and the robust estimate drifts",
                  "toward the maximum-likelihood one"),
            format(ctl$lower), format(ctl$upper), format(g$alo), format(g$ahi)),
    list(lower = ctl$lower, upper = ctl$upper, alo = g$alo, ahi = g$ahi), call))
}

# The grid warning of a routine names only the largest location status met.
# The condition the user sees names every side crossed and how many rows of
# means crossed it, counted in R from the row means and the dispersions
# tried against the grid's ranges; the counts are fields of the condition
# (mean_below, mean_above, dispersion_below, dispersion_above, of `rows`).
grid_conditions <- function(conditions, mu, alpha, g) {
  rows <- length(mu)
  counts <- list(mean_below = sum(mu < g$mlo), mean_above = sum(mu > g$mhi),
                 dispersion_below = if (any(alpha < g$alo)) rows else 0L,
                 dispersion_above = if (any(alpha > g$ahi)) rows else 0L)
  counts <- lapply(counts, as.integer)
  ranges <- c(mean = sprintf("%s to %s", format(g$mlo), format(g$mhi)),
              dispersion = sprintf("%s to %s", format(g$alo), format(g$ahi)))
  sides <- c(mean_below = "mean below its range", mean_above = "mean above its range",
             dispersion_below = "dispersion below its range",
             dispersion_above = "dispersion above its range")
  crossed <- names(counts)[unlist(counts) > 0L]
  if (!length(crossed)) return(conditions)
  said <- vapply(crossed, function(side) {
    k <- counts[[side]]
    axis <- sub("_.*", "", side)
    sprintf("%s (%s) in %d of %d rows (%s%%)", sides[[side]], ranges[[axis]], k, rows,
            format(signif(100 * k / rows, 2)))
  }, "")
  lapply(conditions, function(cond) {
    if (cond$label %in% grid_labels && as.character(cond$code) %in% names(grid_status_text)) {
      cond$message <- sprintf("point outside the correction grid (code %d): %s", cond$code,
                              paste(said, collapse = "; "))
      for (field in names(counts)) cond[[field]] <- counts[[field]]
      cond$rows <- as.integer(rows)
    }
    cond
  })
}

# Evaluates `expr` (a .Fortran call) with its printed output captured.
# Returns the value and the warnings printed, as a data frame of label and
# code in the order printed. Any other line is passed on to the console.
with_native_messages <- function(expr) {
  value <- NULL
  out <- utils::capture.output(value <- expr)
  list(value = value, messages = parse_native_messages(out))
}

parse_native_messages <- function(lines) {
  labels <- character()
  codes <- integer()
  other <- character()
  header <- "^(.{8}): warning no$"
  number <- "^\\[1\\] +(-?[0-9]+)$"
  i <- 1L
  while (i <= length(lines)) {
    if (grepl(header, lines[i]) && i < length(lines) && grepl(number, lines[i + 1L])) {
      labels <- c(labels, sub(header, "\\1", lines[i]))
      codes <- c(codes, as.integer(sub(number, "\\1", lines[i + 1L])))
      i <- i + 2L
    } else {
      other <- c(other, lines[i])
      i <- i + 1L
    }
  }
  if (length(other)) writeLines(other)
  data.frame(label = labels, code = codes, stringsAsFactors = FALSE)
}

# One condition per distinct (label, code), in the order first printed.
native_conditions <- function(messages, call = NULL) {
  keep <- !duplicated(messages[c("label", "code")])
  messages <- messages[keep, , drop = FALSE]
  lapply(seq_len(nrow(messages)), function(k) {
    vestrano_warning(messages$code[k], messages$label[k], call)
  })
}

signal_conditions <- function(conditions) {
  for (cond in conditions) warning(cond)
  invisible(conditions)
}
