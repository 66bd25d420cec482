# Location of a point (mean, dispersion) in the tabulation grid. Location is
# internal to the lookups, so it is observed through them: it reads only the
# bounds and node counts, while the interpolation reads the node values, so a
# lookup on irregular node values and random tables reveals the cell it used
# (tab_observe_cell), and ftitaabn's mean nodes reveal the mean cell.

check_location <- function(cases) {
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    grid <- tab_case_grids[[case$grid]]
    obs <- tab_observe_cell(c(case$mu, case$alpha), grid)
    expect_identical(obs$cell, tab_case_cell(case), label = paste(case$grid, case$what, "cell"))
    expect_identical(obs$stat, case$stat, label = paste(case$grid, case$what, "stat"))
  }
}

cases_where <- function(pattern) {
  tab_location_cases[grepl(pattern, tab_location_cases$what), ]
}

# ---- main paths ------------------------------------------------------------

test_that("points inside the grid, on its nodes and on its bounds have status 0", {
  check_location(cases_where("^inside|^on "))
})

test_that("a coordinate outside its range collapses that axis onto its edge node", {
  cases <- cases_where("below|above")
  cases <- cases[!grepl("just below node|just below the upper", cases$what), ]
  check_location(cases)
})

test_that("ftitaabn's mean nodes are those of the located cell, moved inside at the edges", {
  for (i in seq_len(nrow(tab_location_cases))) {
    case <- tab_location_cases[i, ]
    grid <- tab_case_grids[[case$grid]]
    # Node values that name their own index; the bounds still place the point.
    grid$mgrid <- 100 * seq_len(grid$nm)
    res <- ftitaabn_terms(c(case$mu, case$alpha), grid, tab_random(grid, 3))
    nodes <- c(case$im1, case$im2)
    if (nodes[2] == 1L) nodes <- c(1L, 2L)
    if (nodes[1] == grid$nm) nodes <- grid$nm - c(1L, 0L)
    expect_identical(c(res$mnode1, res$mnode2), 100 * as.double(nodes),
                     label = paste(case$grid, case$what))
    expect_identical(res$stat, case$stat, label = paste(case$grid, case$what))
  }
})

test_that("location ignores the node values: nodes far from the bounds give the same cell", {
  for (i in seq_len(nrow(tab_location_cases))) {
    case <- tab_location_cases[i, ]
    far <- tab_case_grids[[case$grid]]
    far$agrid <- -1000 * seq_len(far$na)
    far$mgrid <- 1e6 + 7 * seq_len(far$nm)^2
    tabs <- tab_random(far, 100 + i)
    pt <- c(case$mu, case$alpha)
    res <- ftitaab_terms(pt, far, tabs)
    expect_identical(tab_in_table_order(res$c, res$amat, res$avec),
                     unname(ftitp1_set(pt, tabs, tab_case_cell(case), far)),
                     label = paste(case$grid, case$what))
    expect_identical(res$stat, case$stat, label = paste(case$grid, case$what))
  }
})

# ---- errors ----------------------------------------------------------------

test_that("no point is an error: every case is located silently", {
  for (i in seq_len(nrow(tab_location_cases))) {
    case <- tab_location_cases[i, ]
    grid <- tab_case_grids[[case$grid]]
    tabs <- tab_random(grid, 5)
    pt <- c(case$mu, case$alpha)
    expect_identical(capture.output(r1 <- ftitaab_terms(pt, grid, tabs)), character(0))
    expect_identical(capture.output(r2 <- ftitaabn_terms(pt, grid, tabs)), character(0))
  }
})

# ---- edge cases ------------------------------------------------------------

test_that("a quotient just under an integer truncates to the cell below", {
  check_location(cases_where("just below node|rounds to just under"))
})

test_that("a coordinate rounded onto the upper bound stays in the last cell", {
  check_location(cases_where("just below the upper bound"))
})

test_that("a coordinate that is not a number is located as below its range", {
  check_location(cases_where("not a number|NA$"))
})

test_that("infinite coordinates are below or above their range", {
  check_location(cases_where("infinit"))
})
