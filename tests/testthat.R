library(testthat)
library(vestrano)

test_check("vestrano")
