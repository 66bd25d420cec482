# messnb: numbered warnings printed through R, and the input-error exit.

messnb <- function(code, label, iflag) {
  invisible(.Fortran("messnb", code = as.integer(code), label = charToRaw(label),
                     iflag = as.integer(iflag), PACKAGE = "vestrano"))
}

# The two lines that R's intpr prints for one labelled integer.
warning_lines <- function(label, code) {
  c(paste0(label, ": warning no"), sprintf("[1] %d", code))
}

# ---- main paths -------------------------------------------------------------

test_that("a warning prints the label, ': warning no' and the code, then returns", {
  out <- capture.output(res <- messnb(499L, "RGFLEQ3 ", 0L))
  expect_identical(out, c("RGFLEQ3 : warning no", "[1] 499"))
  expect_identical(nchar(out[1]), 20L)
  # The call came back to R with its arguments unchanged.
  expect_identical(res$code, 499L)
  expect_identical(res$label, charToRaw("RGFLEQ3 "))
  expect_identical(res$iflag, 0L)
})

test_that("every flag other than 1 is a warning, with the code printed unchanged", {
  cases <- expand.grid(iflag = c(0L, 2L, -1L, .Machine$integer.max),
                       code = c(499L, 402L, 403L, 0L, -7L, -.Machine$integer.max),
                       label = c("RGFLEQML", "FTITAAB ", "FTITAABN", "RGFLEQ3 "),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    out <- capture.output(messnb(cs$code, cs$label, cs$iflag))
    expect_identical(out, warning_lines(cs$label, cs$code),
                     info = sprintf("code %d, label '%s', iflag %d", cs$code, cs$label, cs$iflag))
  }
})

test_that("the label is read as exactly eight bytes", {
  # No terminator is looked for: bytes after the eighth are not part of it,
  # and a label made of blanks prints as blanks.
  raw_label <- charToRaw("RGFLEQMLtrailing bytes")
  out <- capture.output(invisible(.Fortran("messnb", 402L, raw_label, 0L, PACKAGE = "vestrano")))
  expect_identical(out, warning_lines("RGFLEQML", 402L))
  out <- capture.output(messnb(1L, "        ", 0L))
  expect_identical(out, warning_lines("        ", 1L))
})

# ---- errors -----------------------------------------------------------------

test_that("iflag 1 ends the call with the input-error text and prints nothing first", {
  for (label in c("RGFLEQML", "EQALPHA ", "FTITAABN")) {
    for (code in c(499L, 0L, -3L)) {
      out <- capture.output(err <- tryCatch(messnb(code, label, 1L), error = identity))
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), paste0("Input parameter error(s) in ", label))
      expect_identical(nchar(conditionMessage(err)), 36L)
      expect_identical(out, character(0))
    }
  }
  expect_error(messnb(499L, "RGFLEQML", 1L), "Input parameter error(s) in RGFLEQML",
               fixed = TRUE)
})

test_that("the error exit reads eight bytes of the label too", {
  err <- tryCatch(.Fortran("messnb", 0L, charToRaw("MEQALPHAxyz"), 1L, PACKAGE = "vestrano"),
                  error = identity)
  expect_identical(conditionMessage(err), "Input parameter error(s) in MEQALPHA")
})

# ---- edge cases -------------------------------------------------------------

test_that("a character label works as well, apart from R's portability warning", {
  out <- capture.output(withCallingHandlers(
    invisible(.Fortran("messnb", 499L, "RGFLEQ3 ", 0L, PACKAGE = "vestrano")),
    warning = function(w) {
      if (grepl("not portable", conditionMessage(w))) invokeRestart("muffleWarning")
    }))
  expect_identical(out, warning_lines("RGFLEQ3 ", 499L))
})

test_that("a warning after an error exit prints as usual", {
  try(messnb(0L, "RGFLEQML", 1L), silent = TRUE)
  expect_identical(capture.output(messnb(7L, "RGFLEQML", 0L)), warning_lines("RGFLEQML", 7L))
})
