# Fits and passes over rows held by the workers of a cluster, and over
# several threads.

local_workers <- function(n = 2L) {
  cl <- parallel::makePSOCKcluster(n)
  # The workers load vestrano from the library these tests run against.
  set_paths <- function(p) invisible(.libPaths(p))
  environment(set_paths) <- globalenv()
  parallel::clusterCall(cl, set_paths, .libPaths())
  cl
}

cluster_test_data <- function(n, seed = 4) {
  set.seed(seed)
  d <- data.frame(u = stats::rnorm(n), v = stats::runif(n),
                  g = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  mu <- exp(1 + 0.4 * d$u - 0.3 * d$v + c(a = 0, b = 0.3, c = -0.2)[as.character(d$g)])
  d$y <- stats::rnbinom(n, mu = mu, size = 2)
  d$y[seq(1, n, by = 25)] <- d$y[seq(1, n, by = 25)] * 8
  d
}

test_that("a fit on two workers is the fit in one process", {
  cl <- local_workers(2L)
  on.exit(parallel::stopCluster(cl))
  d <- cluster_test_data(3000)
  ctl <- nb_robust_control(threads = 1L)
  one <- nb_robust(y ~ u + v + g, data = d, control = ctl)
  two <- nb_robust(y ~ u + v + g, data = d, control = ctl, cluster = cl)
  expect_true(two$converged)
  rel <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))
  expect_lt(rel(coef(two), coef(one)), 1e-10)
  expect_lt(rel(two$alpha, one$alpha), 1e-10)
  expect_lt(rel(vcov(two), vcov(one)), 1e-8)
  expect_lt(rel(fitted(two), fitted(one)), 1e-10)
  expect_identical(names(fitted(two)), names(fitted(one)))
  # So is a biweight fit, with its start and its rejected observations.
  bw <- nb_robust_control(threads = 1L, weight = "biweight")
  one_b <- nb_robust(y ~ u + v + g, data = d, control = bw)
  two_b <- nb_robust(y ~ u + v + g, data = d, control = bw, cluster = cl)
  expect_true(two_b$converged)
  expect_lt(rel(coef(two_b), coef(one_b)), 1e-10)
  expect_lt(rel(two_b$alpha, one_b$alpha), 1e-10)
  expect_identical(two_b$rejected, one_b$rejected)
  # A design of 30 columns, whose line searches pass over the sums alone.
  set.seed(12)
  xw <- matrix(stats::rnorm(400 * 30), 400) * 0.1
  yw <- stats::rnbinom(400, mu = exp(1 + drop(xw %*% stats::rnorm(30))), size = 2)
  one_w <- nb_robust(yw ~ xw, control = ctl)
  two_w <- nb_robust(yw ~ xw, control = ctl, cluster = cl)
  expect_true(two_w$converged)
  expect_lt(rel(coef(two_w), coef(one_w)), 1e-9)
  # The workers let go of their rows after the fit.
  held <- function() ls(asNamespace("vestrano")$worker_rows)
  environment(held) <- globalenv()
  expect_identical(unlist(parallel::clusterCall(cl, held)), character(0))
})

test_that("the passes of the workers add up to the pass over all the rows", {
  cl <- local_workers(2L)
  on.exit(parallel::stopCluster(cl))
  d <- engine_data(9000, c(1.2, 0.3, -0.2), 0.6, seed = 8)
  g <- engine_log_grid()
  beta <- c(1.2, 0.3, -0.2)
  key <- vestrano:::cluster_scatter(cl, d$x, d$y, d$offset, d$w)
  far <- vestrano:::cluster_passer(cl, key, threads = 2L)
  near <- vestrano:::make_passer(d$x, d$y, d$offset, d$w, threads = 1L)
  a <- far(beta, 0.6, g, rows = TRUE, psi = TRUE)
  b <- near(beta, 0.6, g, rows = TRUE, psi = TRUE)
  for (v in c("mu", "eta", "weights", "a1", "a2", "c", "psi", "outside", "mu_range")) {
    expect_identical(a[[v]], b[[v]])
  }
  for (v in c("sum", "jacobian", "meat", "wsum", "wtotal")) {
    expect_equal(a[[v]], b[[v]], tolerance = 1e-13)
  }
  lean <- far(beta, 0.6, g)
  expect_null(lean$mu)
  expect_identical(lean$sum, a$sum)
  # The sums alone, as the trial points of a line search ask for them.
  alone <- far(beta, 0.6, g, jacobian = FALSE)
  expect_null(alone$jacobian)
  expect_null(alone$meat)
  expect_identical(alone$sum, lean$sum)
  expect_identical(alone$wsum, lean$wsum)
  # The workers weigh with the weight the grid was made for.
  gb <- engine_biweight_grid(g)
  a <- far(beta, 0.6, gb, rows = TRUE)
  b <- near(beta, 0.6, gb, rows = TRUE)
  expect_true(any(b$weights == 0))
  expect_identical(a$weights, b$weights)
  expect_equal(a$sum, b$sum, tolerance = 1e-13)
  expect_equal(a$jacobian, b$jacobian, tolerance = 1e-13)
  # The start's subsample: the same rows as on one process.
  sub <- vestrano:::cluster_subsample(cl, key, 500L)
  pos <- which(d$w > 0)
  at <- pos[unique(round(seq(1, length(pos), length.out = 500L)))]
  expect_identical(sub$x, d$x[at, ])
  expect_identical(sub$y, d$y[at])
  vestrano:::cluster_release(cl, key)
  expect_error(far(beta, 0.6, g), "holds no rows")
})

test_that("rows made by the workers agree on the factor levels", {
  cl <- local_workers(2L)
  on.exit(parallel::stopCluster(cl))
  # Worker 1 has no level "c", worker 2 no level "a": the agreed design has
  # all three, as the data of both together have.
  make <- function(j, k) {
    set.seed(j)
    n <- 400
    lev <- if (j == 1L) c("a", "b") else c("b", "c")
    data.frame(y = stats::rpois(n, 4), u = stats::rnorm(n),
               g = sample(lev, n, replace = TRUE), stringsAsFactors = FALSE)
  }
  environment(make) <- globalenv()
  cd <- vestrano:::nb_robust_cluster_data(cl, make, y ~ u + g)
  expect_identical(cd$rows, c(400, 400))
  expect_identical(cd$columns, c("(Intercept)", "u", "gb", "gc"))
  expect_identical(cd$xlevels$g, c("a", "b", "c"))
  all <- rbind(make(1L, 2L), make(2L, 2L))
  x <- stats::model.matrix(y ~ u + g, all)
  near <- vestrano:::make_passer(x, all$y, rep(0, 800), rep(1, 800))
  far <- vestrano:::cluster_passer(cl, cd$key)
  g <- engine_log_grid()
  beta <- c(1.3, 0.1, 0.2, -0.1)
  a <- far(beta, 0.5, g, rows = TRUE)
  b <- near(beta, 0.5, g, rows = TRUE)
  expect_identical(a$mu, b$mu)
  expect_equal(a$sum, b$sum, tolerance = 1e-13)
  expect_error(vestrano:::nb_robust_cluster_data(cl, 1, y ~ u), "'data' must be")
  expect_error(nb_robust(y ~ u, data = all, cluster = list()), "'cluster' must be")
})

test_that("the fit is the same for every number of threads", {
  d <- cluster_test_data(20000, seed = 6)
  fits <- lapply(c(1L, 2L, 4L), function(k) {
    nb_robust(y ~ u + v + g, data = d, control = nb_robust_control(threads = k))
  })
  for (f in fits[-1]) {
    expect_identical(coef(f), coef(fits[[1]]))
    expect_identical(f$alpha, fits[[1]]$alpha)
    expect_identical(vcov(f), vcov(fits[[1]]))
  }
})

test_that("the number of threads is checked and has a default", {
  expect_error(nb_robust_control(threads = 0), "'threads' must be a whole number")
  expect_error(nb_robust_control(threads = "2"), "'threads' must be a whole number")
  expect_identical(nb_robust_control(threads = 3)$threads, 3L)
  withr_local <- function(value) {
    old <- options(vestrano.threads = value)
    old
  }
  old <- withr_local(2L)
  on.exit(options(old))
  expect_identical(nb_robust_control()$threads, 2L)
  options(vestrano.threads = -1)
  expect_error(nb_robust_control(), "'threads' must be a whole number")
  options(vestrano.threads = NULL)
  k <- nb_robust_control()$threads
  expect_true(k >= 1L && k <= max(1L, parallel::detectCores()))
  old_check <- Sys.getenv("_R_CHECK_LIMIT_CORES_", NA)
  Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
  on.exit(if (is.na(old_check)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else
    Sys.setenv("_R_CHECK_LIMIT_CORES_" = old_check), add = TRUE)
  expect_lte(nb_robust_control()$threads, 2L)
})

test_that("a fit of rows the workers made is the fit of the same rows in one process", {
  cl <- local_workers(2L)
  on.exit(parallel::stopCluster(cl))
  # Worker j makes its own share; prior weights (a frequency column) and
  # x-weights come as columns of its data. Worker 1 has no level "c".
  make <- function(j, k) {
    set.seed(40 + j)
    n <- 1500
    lev <- if (j == 1L) c("a", "b") else c("a", "b", "c")
    d <- data.frame(u = stats::rnorm(n), v = stats::runif(n),
                    g = sample(lev, n, replace = TRUE), stringsAsFactors = FALSE)
    mu <- exp(1 + 0.4 * d$u - 0.3 * d$v + c(a = 0, b = 0.3, c = -0.2)[d$g])
    d$y <- stats::rnbinom(n, mu = mu, size = 2)
    d$y[seq(1, n, by = 25)] <- d$y[seq(1, n, by = 25)] * 8
    d$f <- rep(c(1, 2, 1, 0, 3), length.out = n)
    d$xw <- rep(c(1, 0.5, 1, 0.8), length.out = n)
    d
  }
  environment(make) <- globalenv()
  all <- rbind(make(1L, 2L), make(2L, 2L))
  all$g <- factor(all$g)
  ctl <- nb_robust_control(threads = 1L, xweights = all$xw)
  one <- nb_robust(y ~ u + v + g, data = all, weights = f, control = ctl)
  cd <- nb_robust_cluster_data(cl, make, y ~ u + v + g, weights = "f", xweights = "xw")
  two <- nb_robust(y ~ u + v + g, data = cd, control = nb_robust_control(threads = 1L))
  expect_true(two$converged)
  rel <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))
  expect_lt(rel(coef(two), coef(one)), 1e-10)
  expect_lt(rel(two$alpha, one$alpha), 1e-10)
  expect_lt(rel(vcov(two, alpha = TRUE), vcov(one, alpha = TRUE)), 1e-8)
  expect_lt(rel(unname(fitted(two)), unname(fitted(one))), 1e-10)
  expect_identical(two$nobs, one$nobs)
  # An aliased column is found from the gathered cross-products.
  cd2 <- nb_robust_cluster_data(cl, function(j, k) transform(make(j, k), u2 = 2 * u),
                                y ~ u + v + u2)
  f2 <- nb_robust(y ~ u + v + u2, data = cd2)
  f1 <- nb_robust(y ~ u + v + u2, data = transform(all, u2 = 2 * u))
  expect_identical(f2$aliased, f1$aliased)
  expect_lt(rel(coef(f2)[!f2$aliased], coef(f1)[!f1$aliased]), 1e-10)
  expect_error(nb_robust(y ~ u + v + g, data = cd, control = nb_robust_control(xweights = "mcd")),
               "'xweights' must be \"none\"")
  expect_error(nb_robust(y ~ u + v, data = cd), "'formula' must be the formula")
  expect_error(nb_robust(y ~ u + v + g, data = cd, weights = f), "'weights' cannot be used")
  expect_error(nb_robust_cluster_data(cl, make, y ~ u, weights = 2), "'weights' must be NULL")
})
