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
