# ftitaabn: the correction terms at a point and at the two mean nodes of its
# cell, at the point's dispersion, with the two node values.

# The mean nodes of a located cell, moved onto two adjacent nodes.
node_pair <- function(case, nm) {
  nodes <- c(case$im1, case$im2)
  if (nodes[2] == 1L) nodes <- c(1L, 2L)
  if (nodes[1] == nm) nodes <- c(nm - 1L, nm)
  nodes
}

# Collects the points where two term vectors differ in any bit; the test
# then shows the first few.
bit_mismatches <- function(pts, grid, tables, which) {
  off <- character(0)
  for (pt in pts) {
    res <- ftitaabn_terms(pt, grid, tables)
    at <- tab_node_terms(res)
    node <- tab_node_terms(res, which)
    if (!identical(at, node)) {
      k <- which(at != node | is.na(at) != is.na(node))[1]
      off <- c(off, sprintf("(%.17g, %.17g): table %d gives %.17g at the point, %.17g at the node",
                            pt[1], pt[2], k, at[k], node[k]))
    }
  }
  off
}

# ---- main paths ------------------------------------------------------------

test_that("a mean inside its range keeps its cell: mnode1 <= mu <= mnode2", {
  grid <- tab_dyadic_grid()
  tabs <- tab_random(grid, 30)
  set.seed(31)
  for (r in 1:40) {
    pt <- c(runif(1, 1, 9), runif(1, 0, 3))
    res <- ftitaabn_terms(pt, grid, tabs)
    expect_true(res$mnode1 <= pt[1] && pt[1] <= res$mnode2)
    expect_identical(res$mnode2 - res$mnode1, 2)
    expect_true(res$stat %in% 0:2)
  }
})

test_that("the node pair and status follow the located cell", {
  for (i in seq_len(nrow(tab_location_cases))) {
    case <- tab_location_cases[i, ]
    grid <- tab_case_grids[[case$grid]]
    res <- ftitaabn_terms(c(case$mu, case$alpha), grid, tab_random(grid, 40 + i))
    expect_identical(c(res$mnode1, res$mnode2), grid$mgrid[node_pair(case, grid$nm)],
                     label = paste(case$grid, case$what))
    expect_identical(res$stat, case$stat, label = paste(case$grid, case$what))
    expect_equal(res$mnode2 - res$mnode1, (grid$mhi - grid$mlo) / (grid$nm - 1),
                 tolerance = 1e-14, label = paste(case$grid, case$what))
  }
})

test_that("the point terms are those of ftitaab, bit for bit", {
  for (i in seq_len(nrow(tab_location_cases))) {
    case <- tab_location_cases[i, ]
    grid <- tab_case_grids[[case$grid]]
    tabs <- tab_random(grid, 60 + i)
    pt <- c(case$mu, case$alpha)
    res <- ftitaabn_terms(pt, grid, tabs)
    ref <- ftitaab_terms(pt, grid, tabs)
    expect_identical(res[c("c", "amat", "avec", "stat")], ref, label = paste(case$grid, case$what))
  }
})

test_that("the node terms are the lookups at the node points in the moved cell", {
  for (i in seq_len(nrow(tab_location_cases))) {
    case <- tab_location_cases[i, ]
    grid <- tab_case_grids[[case$grid]]
    tabs <- tab_random(grid, 80 + i)
    alpha <- case$alpha
    res <- ftitaabn_terms(c(case$mu, alpha), grid, tabs)
    cell <- c(case$ia1, case$ia2, node_pair(case, grid$nm))
    expect_identical(tab_node_terms(res, "1"),
                     unname(ftitp1_set(c(res$mnode1, alpha), tabs, cell, grid)),
                     label = paste(case$grid, case$what))
    expect_identical(tab_node_terms(res, "2"),
                     unname(ftitp1_set(c(res$mnode2, alpha), tabs, cell, grid)),
                     label = paste(case$grid, case$what))
  }
})

test_that("on affine tables the node terms are the plane on the nodes", {
  grid <- tab_dyadic_grid()
  tabs <- tab_affine(grid)
  for (pt in list(c(4.25, 1.375), c(1, 0.5), c(9, 2.5), c(0, 1.75), c(12, 0.75),
                  c(6.5, 0.25), c(2.5, 3), c(-1, 4), c(10, -1))) {
    res <- ftitaabn_terms(pt, grid, tabs)
    alpha <- min(max(pt[2], grid$alo), grid$ahi)
    plane <- function(mu) {
      vapply(seq_along(tab_names), function(k) tab_affine_value(k, alpha, mu), 0)
    }
    expect_identical(tab_node_terms(res, "1"), plane(res$mnode1))
    expect_identical(tab_node_terms(res, "2"), plane(res$mnode2))
    expect_identical(tab_node_terms(res), plane(min(max(pt[1], grid$mlo), grid$mhi)))
  }
})

test_that("a mean below the range uses nodes 1 and 2; above it, the last two", {
  grid <- tab_case_grids$decimal
  tabs <- tab_random(grid, 90)
  for (alpha in c(1.3, 1.62, 2, 0.5, 3, NaN)) {
    below <- ftitaabn_terms(c(-4, alpha), grid, tabs)
    expect_identical(c(below$mnode1, below$mnode2), grid$mgrid[1:2])
    expect_identical(below$stat, 3L)
    above <- ftitaabn_terms(c(4, alpha), grid, tabs)
    expect_identical(c(above$mnode1, above$mnode2), grid$mgrid[8:9])
    expect_identical(above$stat, 4L)
  }
})

test_that("a mean outside its range gets the terms of its edge node", {
  grid <- tab_dyadic_grid()
  tabs <- tab_random(grid, 91)
  for (alpha in c(seq(0.55, 2.45, by = 0.1), 0.5, 1.5, 2.5)) {
    below <- ftitaabn_terms(c(-3, alpha), grid, tabs)
    expect_equal(tab_node_terms(below), tab_node_terms(below, "1"), tolerance = 1e-14)
    above <- ftitaabn_terms(c(11, alpha), grid, tabs)
    expect_equal(tab_node_terms(above), tab_node_terms(above, "2"), tolerance = 1e-14)
  }
  # With the dispersion outside too, the point and the lower node both take
  # the corner value itself.
  for (k in list(c(alpha = 0.25, row = 1), c(alpha = 3, row = 5), c(alpha = NaN, row = 1))) {
    below <- ftitaabn_terms(c(-3, k[["alpha"]]), grid, tabs)
    corner <- unname(vapply(tabs, function(t) t[k[["row"]], 1], 0))
    expect_identical(tab_node_terms(below), corner)
    expect_identical(tab_node_terms(below, "1"), corner)
    above <- ftitaabn_terms(c(11, k[["alpha"]]), grid, tabs)
    expect_equal(tab_node_terms(above), tab_node_terms(above, "2"), tolerance = 1e-14)
  }
})

test_that("with the dispersion inside, a mean outside gets its edge node's terms", {
  # The point takes the rule of a cell collapsed on the mean axis, the node
  # the full bilinear rule at a mean on the node: equal up to the last bits.
  grid <- tab_dyadic_grid()
  tabs <- tab_constant(grid, 1:7)
  tabs$tc <- tab_table(grid, function(a, m) 0.1 * a + 0 * m)
  res <- ftitaabn_terms(c(0, 0.6), grid, tabs)
  expect_equal(res$c, res$c1, tolerance = 4 * .Machine$double.eps)
  tabs <- tab_random(grid, 91)
  for (a in c(seq(0.55, 2.45, by = 0.1), 0.5, 1.5, 2.5)) {
    below <- ftitaabn_terms(c(-3, a), grid, tabs)
    expect_equal(tab_node_terms(below), tab_node_terms(below, "1"), tolerance = 1e-14)
    above <- ftitaabn_terms(c(11, a), grid, tabs)
    expect_equal(tab_node_terms(above), tab_node_terms(above, "2"), tolerance = 1e-14)
  }
})

test_that("a dispersion outside with the mean inside: edge-row node terms, point on the line", {
  grid <- tab_case_grids$decimal
  tabs <- tab_random(grid, 92)
  for (side in list(list(alpha = 1, row = 1L, stat = 1L), list(alpha = 2.4, row = 6L, stat = 2L),
                    list(alpha = NaN, row = 1L, stat = 1L))) {
    for (mu in c(0.3, 0.4, 0.55, 0.9, 1)) {
      res <- ftitaabn_terms(c(mu, side$alpha), grid, tabs)
      expect_identical(res$stat, side$stat)
      j1 <- match(res$mnode1, grid$mgrid)
      j2 <- match(res$mnode2, grid$mgrid)
      expect_identical(j2, j1 + 1L)
      edge1 <- unname(vapply(tabs, function(t) t[side$row, j1], 0))
      edge2 <- unname(vapply(tabs, function(t) t[side$row, j2], 0))
      # The lower node is the collapsed rule's own corner; the upper one is
      # reached through (m2 - m1)(T12 - T11)/(m2 - m1), within rounding.
      expect_identical(tab_node_terms(res, "1"), edge1)
      expect_equal(tab_node_terms(res, "2"), edge2, tolerance = 1e-14)
      w <- (mu - res$mnode1) / (res$mnode2 - res$mnode1)
      expect_equal(tab_node_terms(res), edge1 + w * (edge2 - edge1), tolerance = 1e-13)
    }
  }
})

# ---- errors ----------------------------------------------------------------

test_that("a grid with fewer than two nodes or unordered bounds is an input error", {
  grid <- tab_dyadic_grid()
  tabs <- tab_random(grid, 93)
  for (change in tab_bad_grid_changes) {
    g <- modifyList(grid, change)
    tab_expect_input_error(ftitaabn_terms(c(4.2, 1.3), g, tabs), "FTITAABN")
  }
})

# ---- edge cases ------------------------------------------------------------

test_that("a mean on its lower bound: the lower node point is the point itself", {
  grid <- tab_case_grids$decimal
  tabs <- tab_random(grid, 94)
  for (alpha in c(1.3, 1.47, 2, 0.2, 5)) {
    res <- ftitaabn_terms(c(grid$mlo, alpha), grid, tabs)
    expect_identical(res$stat, if (alpha < 1.3) 1L else if (alpha > 2) 2L else 0L)
    expect_identical(c(res$mnode1, res$mnode2), grid$mgrid[1:2])
    expect_identical(tab_node_terms(res), tab_node_terms(res, "1"))
  }
})

test_that("a mean on its upper bound stays in the last cell, at the upper node's terms", {
  grid <- tab_case_grids$decimal
  tabs <- tab_random(grid, 95)
  for (mu in c(grid$mhi, 0x1.fffffffffffffp-1)) {
    for (alpha in c(1.3, 1.47, 2, 0.2, 5)) {
      res <- ftitaabn_terms(c(mu, alpha), grid, tabs)
      expect_true(res$stat %in% 0:2)
      expect_identical(c(res$mnode1, res$mnode2), grid$mgrid[8:9])
      expect_equal(tab_node_terms(res), tab_node_terms(res, "2"), tolerance = 1e-14)
    }
  }
})

test_that("a grid of two mean nodes always uses both", {
  grid <- tab_case_grids$single
  tabs <- tab_random(grid, 96)
  for (mu in c(-1, 0, 0.5, 1, 2, NaN)) {
    res <- ftitaabn_terms(c(mu, 0.5), grid, tabs)
    expect_identical(c(res$mnode1, res$mnode2), c(0, 1))
  }
})
