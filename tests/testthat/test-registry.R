# The routine table, the exported symbols and the unregistered routines.

test_that("the routine table holds the ten routines, in order, with their argument counts", {
  routines <- getDLLRegisteredRoutines("vestrano")
  expect_length(routines$.C, 0)
  # .Call holds the host-side helpers of the package's R functions only.
  helpers <- c(fit_pass = 15L, vestrano_scores = 4L, vestrano_dispersion_sum = 3L,
               vestrano_count_summary = 3L, obre_column = 4L)
  expect_setequal(names(routines$.Call), names(helpers))
  expect_identical(vapply(routines$.Call[names(helpers)], function(r) r$numParameters, 0L),
                   helpers)
  expect_length(routines$.External, 0)
  fortran <- routines$.Fortran
  expect_identical(names(fortran), c("sb1", "messnb", "ftitp1", "ftitaab", "ftitaabn",
                                     "eqalpha", "meqalpha", "rgfleqml", "rgfleq3", "eq1eq2"))
  counts <- vapply(fortran, function(r) r$numParameters, 0L)
  expect_identical(unname(counts), c(7L, 3L, 11L, 20L, 28L, 25L, 23L, 13L, 30L, 36L))
  dll <- getLoadedDLLs()[["vestrano"]]
  expect_false(dll[["dynamicLookup"]])
})

test_that("the shared object exports exactly the fourteen names", {
  skip_if(Sys.which("nm") == "", "nm not available")
  expect_identical(exported_symbols(), sort(c(
    "R_init_vestrano", "sb1_", "messnb_", "eqalfaml_", "eqalpha_", "ftitaab_", "ftitp1_",
    "ftitaabn_", "meqalpha_", "rgfleq3_", "rgfleqml_", "eq1eq2_", "dqnbinom_", "ddnbinom_")))
})

test_that("the unregistered routines cannot be called by name from R", {
  for (name in c("eqalfaml", "ddnbinom", "dqnbinom")) {
    expect_error(.Fortran(name, 0, PACKAGE = "vestrano"))
  }
  # ... but native code finds them in the shared object.
  native_helper()
  for (name in c("eqalfaml_", "ddnbinom_", "dqnbinom_")) {
    found <- .C("has_symbol", vestrano_so(), name, found = 0L, PACKAGE = "vhelper")$found
    expect_identical(found, 1L)
  }
})
