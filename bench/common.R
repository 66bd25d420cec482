# Shared pieces of the benchmarks: the machine's description, the native
# helpers built at run time (the plain build, the copy-free bridge, the
# minimal loop, the standalone driver), the data sets and grids, the callers of
# each routine in its three forms (.Fortran, bridge, plain) and the pure-R
# implementations that users would otherwise write.

suppressPackageStartupMessages({
  library(vestrano)
  library(bench)
})

score_tol <- 4.930381e-32
true_alpha <- 0.5
# VESTRANO_BENCH_QUICK=1 keeps to the two small sizes (a smoke run).
quick <- nzchar(Sys.getenv("VESTRANO_BENCH_QUICK"))
sizes <- if (quick) c(1e3, 1e4) else c(1e3, 1e4, 1e5, 1e6)
mean_scales <- c(5, 50, 1000)

# Solver settings used for every solve: a scan over the dispersion range of the
# grid in steps of 0.15, regula falsi to |F| < tol. |F'| is about n to 2.3 n
# near the root for these data, so tol = 1e-8 n puts the root within about
# 1e-8 of the exact one (relative), far inside the 1e-6 that the comparisons
# with theta.ml and uniroot ask for.
solver <- list(afirst = 0.05, alast = 3.05, nscan = 21L, maxit = 200L)
ml_tol <- function(n) 1e-8 * n
robust_tol <- function(n) 1e-8 * n
uniroot_tol <- 1e-9

# ---- machine ---------------------------------------------------------------------

first_line <- function(cmd, args) {
  out <- tryCatch(suppressWarnings(system2(cmd, args, stdout = TRUE, stderr = TRUE)),
                  error = function(e) character())
  if (length(out)) out[1] else NA_character_
}

machine_description <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  cpu <- if (length(cpu)) trimws(sub("^model name\\s*:", "", cpu[1])) else NA_character_
  r <- file.path(R.home("bin"), "R")
  cxx <- first_line(r, c("CMD", "config", "CXX17"))
  cxxflags <- first_line(r, c("CMD", "config", "CXX17FLAGS"))
  cxx_version <- first_line(strsplit(cxx, " ")[[1]][1], "--version")
  load <- tryCatch(readLines("/proc/loadavg", warn = FALSE)[1], error = function(e) NA)
  list(cpu = cpu, cores = parallel::detectCores(logical = TRUE),
       r = R.version.string, compiler = cxx_version, cxxflags = cxxflags,
       os = paste(Sys.info()[c("sysname", "release", "machine")], collapse = " "),
       vestrano = as.character(packageVersion("vestrano")),
       bench = as.character(packageVersion("bench")),
       mass = as.character(packageVersion("MASS")), load = load,
       date = format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
}

# ---- native helpers ----------------------------------------------------------------

build_dir <- tempfile("vestrano-bench")
dir.create(build_dir)

shlib <- function(sources, name) {
  file.copy(sources, build_dir, overwrite = TRUE)
  file.copy(file.path(bench_dir, "native", "minimal.h"), build_dir, overwrite = TRUE)
  so <- file.path(build_dir, paste0(name, .Platform$dynlib.ext))
  r <- file.path(R.home("bin"), "R")
  out <- system2(r, c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(build_dir,
                 basename(sources)))), stdout = TRUE, stderr = TRUE,
                 env = "PKG_CXXFLAGS=-std=gnu++17")
  if (!file.exists(so)) stop("cannot build ", name, ":\n", paste(out, collapse = "\n"))
  dyn.load(so)
  so
}

vestrano_so <- normalizePath(getLoadedDLLs()[["vestrano"]][["path"]])
plain_so <- shlib(file.path(bench_dir, "plain", "plain.cpp"), "vestranoplain")
bridge_so <- shlib(file.path(bench_dir, "native", "bridge.cpp"), "vestranobridge")

driver_path <- local({
  r <- file.path(R.home("bin"), "R")
  cxx <- strsplit(first_line(r, c("CMD", "config", "CXX17")), " ")[[1]]
  exe <- file.path(build_dir, "driver")
  out <- system2(cxx[1], c(cxx[-1], "-std=gnu++17", "-O2", "-g", "-rdynamic",
                           "-I", shQuote(file.path(bench_dir, "native")), "-o", shQuote(exe),
                           shQuote(file.path(bench_dir, "native", "driver.cpp")), "-ldl"),
                 stdout = TRUE, stderr = TRUE)
  if (!file.exists(exe)) {
    message("driver not built; native scratch and instruction counts are skipped:\n",
            paste(out, collapse = "\n"))
    NA_character_
  } else {
    exe
  }
})

routine <- function(so, name) .Call("bridge_symbol", so, name, PACKAGE = "vestranobridge")
lib_fn <- lapply(c(sb1 = "sb1_", eqalfaml = "eqalfaml_", rgfleqml = "rgfleqml_",
                   eqalpha = "eqalpha_", meqalpha = "meqalpha_", rgfleq3 = "rgfleq3_",
                   eq1eq2 = "eq1eq2_", ftitaab = "ftitaab_"), routine, so = vestrano_so)
plain_fn <- lapply(c(sb1 = "plain_sb1_", eqalfaml = "plain_eqalfaml_",
                     rgfleqml = "plain_rgfleqml_", eqalpha = "plain_eqalpha_",
                     meqalpha = "plain_meqalpha_", rgfleq3 = "plain_rgfleq3_",
                     eq1eq2 = "plain_eq1eq2_"), routine, so = plain_so)

# Calls fn with pointers into the vectors of args (outputs written in place).
bridge <- function(fn, args) {
  .Call("bridge_call", fn, args, PACKAGE = "vestranobridge")
  args
}

# ---- grids ---------------------------------------------------------------------

# A correction grid for counts around `scale`: dispersion nodes 0.05..3.05 by
# 0.25, mean nodes over [scale/2, 2 scale]. The terms are those of a Huber-type
# estimator with bound 2.5 on the standardised scores: amat the inverse square
# root of the (diagonal) Fisher information, avec one centring step
# E[W s]/E[W]. The information and the expectations are sums over the count
# distribution up to its 1 - 1e-10 quantile.
make_grid <- function(scale, bound = 2.5) {
  agrid <- seq(0.05, 3.05, by = 0.25)
  mgrid <- seq(scale / 2, 2 * scale, length.out = 7)
  na <- length(agrid)
  nm <- length(mgrid)
  tabs <- replicate(7, matrix(0, na, nm), simplify = FALSE)
  names(tabs) <- c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")
  for (i in seq_len(na)) for (j in seq_len(nm)) {
    a <- agrid[i]
    m <- mgrid[j]
    k <- 1 / a
    y <- 0:qnbinom(1 - 1e-10, size = k, mu = m)
    p <- dnbinom(y, size = k, mu = m)
    p <- p / sum(p)
    u <- 1 + a * m
    s1 <- y / m - (a * y + 1) / u
    s2 <- (digamma(k) - digamma(y + k)) / a^2 + log(u) / a^2 + (y - m) / (a * u)
    i22 <- sum(p * s2^2)
    a11 <- sqrt(m * u)  # 1/sqrt of the mean's information 1/(m u)
    a22 <- 1 / sqrt(i22)
    wt <- pmin(1, bound / sqrt((a11 * s1)^2 + (a22 * s2)^2))
    tabs$tc[i, j] <- bound
    tabs$tm11[i, j] <- a11
    tabs$tm22[i, j] <- a22
    tabs$tv1[i, j] <- sum(p * wt * s1) / sum(p * wt)
    tabs$tv2[i, j] <- sum(p * wt * s2) / sum(p * wt)
  }
  c(list(alo = agrid[1], ahi = agrid[na], mlo = mgrid[1], mhi = mgrid[nm], agrid = agrid,
         na = as.integer(na), mgrid = mgrid, nm = as.integer(nm)), tabs)
}

grid_args <- function(g) g[c("alo", "ahi", "mlo", "mhi", "agrid", "na", "mgrid", "nm", "tc",
                             "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")]

# ---- data ------------------------------------------------------------------------

# n negative binomial counts (dispersion 0.5) on n/10 rows whose means lie
# around `scale` inside the grid, observations in random row order; sb1 gets
# counts at the one mean `scale`.
make_data <- function(n, scale, seed) {
  set.seed(seed)
  nmu <- max(1L, as.integer(n %/% 10))
  mu <- scale * pmin(pmax(exp(rnorm(nmu, 0, 0.25)), 0.55), 1.8)
  idx <- sample.int(nmu, n, replace = TRUE)
  y <- as.double(rnbinom(n, size = 1 / true_alpha, mu = mu[idx]))
  list(n = as.integer(n), nmu = nmu, scale = scale, mu = mu, idx = idx, y = y,
       muobs = mu[idx], w = rep(1, n), x = rnorm(n), fac = runif(nmu, 0.5, 1.5),
       aux = rnorm(nmu), y1 = as.double(rnbinom(n, size = 1 / true_alpha, mu = scale)))
}

# The regression layout: one row per observation (nmu = n, idx = 1..n), the
# means spread as make_data's row means.
make_regression_data <- function(n, scale, seed) {
  set.seed(seed)
  mu <- scale * pmin(pmax(exp(rnorm(n, 0, 0.25)), 0.55), 1.8)
  y <- as.double(rnbinom(n, size = 1 / true_alpha, mu = mu))
  list(n = as.integer(n), nmu = as.integer(n), scale = scale, mu = mu, idx = seq_len(n), y = y,
       muobs = mu, w = rep(1, n), x = rnorm(n), fac = runif(n, 0.5, 1.5), aux = rnorm(n))
}

# ---- callers: .Fortran (as R users call the library), bridge (the same routine
# without .Fortran's copies), plain (the plain build, through the bridge) -----------

sb1_args <- function(d, n = d$n) {
  list(d$y1, as.integer(n), as.double(d$scale), true_alpha, sc = matrix(0, d$n, 2), d$n,
       score_tol)
}
call_sb1 <- list(
  fortran = function(d) .Fortran("sb1", d$y1, d$n, as.double(d$scale), true_alpha,
                                 sc = matrix(0, d$n, 2), d$n, score_tol,
                                 PACKAGE = "vestrano")$sc,
  direct = function(d) bridge(lib_fn$sb1, sb1_args(d))$sc,
  plain = function(d) bridge(plain_fn$sb1, sb1_args(d))$sc)

eqalfaml_args <- function(d, alpha) {
  list(as.double(alpha), d$y, d$mu, d$idx, d$n, d$nmu, f = double(1))
}
call_eqalfaml <- list(
  direct = function(d, alpha = true_alpha) bridge(lib_fn$eqalfaml, eqalfaml_args(d, alpha))$f,
  plain = function(d, alpha = true_alpha) bridge(plain_fn$eqalfaml, eqalfaml_args(d, alpha))$f)

rgfleqml_args <- function(d) {
  list(0, solver$afirst, solver$alast, solver$nscan, ml_tol(d$n), solver$maxit, d$y, d$mu,
       d$idx, d$n, d$nmu, alpha = double(1), iter = integer(1))
}
call_rgfleqml <- list(
  fortran = function(d) unlist(.Fortran("rgfleqml", 0, solver$afirst, solver$alast,
                                        solver$nscan, ml_tol(d$n), solver$maxit, d$y, d$mu,
                                        d$idx, d$n, d$nmu, alpha = double(1),
                                        iter = integer(1), PACKAGE = "vestrano")[c("alpha",
                                                                                   "iter")]),
  direct = function(d) unlist(bridge(lib_fn$rgfleqml, rgfleqml_args(d))[c("alpha", "iter")]),
  plain = function(d) unlist(bridge(plain_fn$rgfleqml, rgfleqml_args(d))[c("alpha", "iter")]))

eqalpha_args <- function(d, g, alpha, n = d$n, nmu = d$nmu) {
  c(list(as.double(alpha), d$y, d$mu, d$idx, as.integer(n), as.integer(nmu)), grid_args(g),
    list(d$w, f = double(1), 0L, stat = integer(1)))
}
call_eqalpha <- list(
  fortran = function(d, g, alpha = true_alpha) {
    do.call(.Fortran, c("eqalpha", unname(eqalpha_args(d, g, alpha)),
                        PACKAGE = "vestrano"))[[23]]
  },
  direct = function(d, g, alpha = true_alpha) bridge(lib_fn$eqalpha, eqalpha_args(d, g, alpha))$f,
  plain = function(d, g, alpha = true_alpha) bridge(plain_fn$eqalpha, eqalpha_args(d, g, alpha))$f)

# The supplied terms of meqalpha: the library's own lookups of every row.
row_terms <- function(d, g, alpha = true_alpha) {
  rows <- .Call("bridge_rows", lib_fn$ftitaab, d$mu, alpha, unname(grid_args(g)),
                PACKAGE = "vestranobridge")
  # rows: c, amat (1,1), (2,1), (1,2), (2,2), avec, mu, u, k1; the supplied
  # vectors come in the order c, m11, m12, m21, m22, v1, v2.
  list(record = rows, supplied = lapply(c(1, 2, 4, 3, 5, 6, 7), function(k) rows[k, ]))
}
meqalpha_args <- function(d, terms, alpha, n = d$n, nmu = d$nmu) {
  c(list(as.double(alpha), d$y, d$mu, d$idx, as.integer(n), as.integer(nmu), 0, 0, 0, 0, 0, 0L,
         0, 0L), terms$supplied, list(d$w, f = double(1)))
}
call_meqalpha <- list(
  fortran = function(d, terms, alpha = true_alpha) {
    do.call(.Fortran, c("meqalpha", unname(meqalpha_args(d, terms, alpha)),
                        PACKAGE = "vestrano"))[[23]]
  },
  direct = function(d, terms, alpha = true_alpha) {
    bridge(lib_fn$meqalpha, meqalpha_args(d, terms, alpha))$f
  },
  plain = function(d, terms, alpha = true_alpha) {
    bridge(plain_fn$meqalpha, meqalpha_args(d, terms, alpha))$f
  })

rgfleq3_args <- function(d, g, n = d$n, nmu = d$nmu) {
  c(list(0, solver$afirst, solver$alast, solver$nscan, robust_tol(d$n), solver$maxit, d$y, d$mu,
         d$idx, as.integer(n), as.integer(nmu)), grid_args(g),
    list(d$w, 0L, alpha = double(1), iter = integer(1)))
}
call_rgfleq3 <- list(
  fortran = function(d, g) {
    unlist(do.call(.Fortran, c("rgfleq3", unname(rgfleq3_args(d, g)),
                               PACKAGE = "vestrano"))[29:30])
  },
  direct = function(d, g) unlist(unname(bridge(lib_fn$rgfleq3, rgfleq3_args(d, g)))[29:30]),
  plain = function(d, g) unlist(unname(bridge(plain_fn$rgfleq3, rgfleq3_args(d, g)))[29:30]))

eq1eq2_args <- function(d, g, alpha, n = d$n, nmu = d$nmu) {
  out <- function() double(d$n)
  c(list(as.double(alpha), d$x, d$y, d$mu, d$fac, d$aux, d$idx, as.integer(n),
         as.integer(nmu)), grid_args(g),
    list(d$w, out(), out(), out(), out(), out(), out(), out(), double(1), double(1), 0L,
         integer(1)))
}
eq1eq2_outputs <- function(r) r[c(26:34)]
call_eq1eq2 <- list(
  fortran = function(d, g, alpha = true_alpha) {
    eq1eq2_outputs(do.call(.Fortran, c("eq1eq2", unname(eq1eq2_args(d, g, alpha)),
                                       PACKAGE = "vestrano")))
  },
  direct = function(d, g, alpha = true_alpha) {
    eq1eq2_outputs(unname(bridge(lib_fn$eq1eq2, eq1eq2_args(d, g, alpha))))
  },
  plain = function(d, g, alpha = true_alpha) {
    eq1eq2_outputs(unname(bridge(plain_fn$eq1eq2, eq1eq2_args(d, g, alpha))))
  })

# ---- the minimal loop --------------------------------------------------------------

minimal_inputs <- function(d, g, alpha = true_alpha) {
  terms <- row_terms(d, g, alpha)
  sums <- .Call("bridge_sums", alpha, as.integer(max(d$y, 1)), PACKAGE = "vestranobridge")
  list(rows = terms$record, sums = sums)
}
call_minimal <- function(d, inputs, alpha = true_alpha) {
  .Call("bridge_minimal", alpha, d$y, d$idx, d$w, inputs$rows, inputs$sums,
        PACKAGE = "vestranobridge")
}

# The minimal loops with their own row lookups and logarithms (minimal.h):
# only the running sums are prepared beforehand. `fused` is the layout: one
# row per observation, each row looked up where its observation is summed.
minimal_sums <- function(d, alpha = true_alpha) {
  .Call("bridge_sums", alpha, as.integer(max(d$y, 1)), PACKAGE = "vestranobridge")
}
one_row_each <- function(d) d$nmu == d$n && !anyDuplicated(d$idx)
call_minimal_lookup <- list(
  eqalpha = function(d, g, sums, alpha = true_alpha) {
    .Call("bridge_minimal_lookup", alpha, d$y, d$mu, d$idx, d$w, unname(grid_args(g)), sums,
          one_row_each(d), PACKAGE = "vestranobridge")
  },
  ml = function(d, sums, alpha = true_alpha) {
    .Call("bridge_minimal_ml", alpha, d$y, d$mu, d$idx, sums, one_row_each(d),
          PACKAGE = "vestranobridge")
  },
  eq1eq2 = function(d, g, sums, alpha = true_alpha) {
    outs <- replicate(7, double(d$n), simplify = FALSE)
    eq <- .Call("bridge_minimal_joint", alpha, d$x, d$y, d$mu, d$fac, d$aux, d$idx, d$w,
                unname(grid_args(g)), sums, one_row_each(d), outs, PACKAGE = "vestranobridge")
    c(outs, as.list(eq))
  })

# ---- pure R ------------------------------------------------------------------------

# The correction terms of every row, vectorised: the point clamped into the
# grid (the tables continue as constants beyond it), its cell, the bilinear
# weights.
r_terms <- function(g, mu, alpha) {
  ac <- min(max(alpha, g$alo), g$ahi)
  mc <- pmin(pmax(mu, g$mlo), g$mhi)
  ka <- min(trunc((g$na - 1) * (ac - g$alo) / (g$ahi - g$alo)), g$na - 2)
  km <- pmin(trunc((g$nm - 1) * (mc - g$mlo) / (g$mhi - g$mlo)), g$nm - 2)
  fa <- (ac - g$agrid[ka + 1]) / (g$agrid[ka + 2] - g$agrid[ka + 1])
  fm <- (mc - g$mgrid[km + 1]) / (g$mgrid[km + 2] - g$mgrid[km + 1])
  i11 <- (ka + 1) + km * g$na
  i21 <- i11 + 1
  i12 <- i11 + g$na
  i22 <- i12 + 1
  lapply(g[c("tc", "tm11", "tm12", "tm21", "tm22", "tv1", "tv2")], function(t) {
    (1 - fa) * (1 - fm) * t[i11] + fa * (1 - fm) * t[i21] + (1 - fa) * fm * t[i12] +
      fa * fm * t[i22]
  })
}

# The robust dispersion function as an R user would write it: digamma for the
# sum in the dispersion score, everything vectorised over the observations.
r_robust_f <- function(alpha, y, mu, idx, w, g) {
  tt <- lapply(r_terms(g, mu, alpha), function(v) v[idx])
  m <- mu[idx]
  k <- 1 / alpha
  u <- 1 + alpha * m
  s1 <- y / m - (alpha * y + 1) / u
  s2 <- (digamma(k) - digamma(y + k)) / alpha^2 + log(u) / alpha^2 + (y - m) / (alpha * u)
  d1 <- s1 - tt$tv1
  d2 <- s2 - tt$tv2
  z1 <- tt$tm11 * d1 + tt$tm12 * d2
  z2 <- tt$tm21 * d1 + tt$tm22 * d2
  wt <- pmin(1, tt$tc / sqrt(z1^2 + z2^2))
  sum(w * wt * d2)
}

r_robust_solve <- function(d, g, tol = uniroot_tol) {
  r <- uniroot(r_robust_f, c(solver$afirst, solver$alast), tol = tol, y = d$y, mu = d$mu,
               idx = d$idx, w = d$w, g = g)
  c(alpha = r$root, iter = r$iter)
}

# The same scan and regula falsi as rgfleq3 (bracket.h's rules: convergence
# tested first, give up on equal ends) in R over the vectorised function: the
# robust solve as an R user would write it with the library's procedure.
r_robust_scan_solve <- function(d, g, tol = robust_tol(d$n)) {
  F <- function(a) r_robust_f(a, d$y, d$mu, d$idx, d$w, g)
  step <- (solver$alast - solver$afirst) / (solver$nscan - 1)
  a <- solver$afirst
  fa <- F(a)
  for (k in seq_len(solver$nscan - 1)) {
    b <- a + step
    fb <- F(b)
    if (fa * fb <= 0) break
    a <- b
    fa <- fb
  }
  if (!(fa * fb <= 0)) return(c(alpha = -999, iter = -1))
  iter <- 0
  repeat {
    r <- (a * fb - b * fa) / (fb - fa)
    fr <- F(r)
    if (abs(fr) < tol || iter >= solver$maxit) return(c(alpha = r, iter = iter))
    if (fa * fr <= 0) {
      b <- r
      fb <- fr
    } else {
      a <- r
      fa <- fr
    }
    iter <- iter + 1
    if (fa == fb) return(c(alpha = -999, iter = -1))
  }
}

# ---- timing ----------------------------------------------------------------------

# Times the named calls (functions of no argument) one after the other with
# bench::mark: about `min_time` seconds and at least 3 iterations each, 2 for a
# call that took over half a second when it was first run (`first`, seconds).
# Returns median seconds, R allocations and iterations by call.
time_calls <- function(calls, first, min_time = 0.15) {
  rows <- lapply(names(calls), function(nm) {
    slow <- first[[nm]] > 0.5
    m <- suppressWarnings(bench::mark(exprs = list(bquote(.(calls[[nm]])())),
                                      min_time = if (slow) 0 else min_time,
                                      min_iterations = if (slow) 2 else 3,
                                      max_iterations = 500, check = FALSE, filter_gc = FALSE,
                                      memory = capabilities("profmem")))
    data.frame(variant = nm, median = as.numeric(m$median), mem_alloc = as.numeric(m$mem_alloc),
               n_itr = m$n_itr, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# Runs each call once (its result and the time it took).
first_run <- function(calls) {
  out <- lapply(calls, function(f) {
    t0 <- proc.time()[["elapsed"]]
    v <- f()
    list(value = v, time = proc.time()[["elapsed"]] - t0)
  })
  list(value = lapply(out, `[[`, "value"), time = lapply(out, `[[`, "time"))
}

# The benchmark of one routine over the grid of sizes and mean scales.
# make_calls(d, g) gives the named calls of one cell; the results of the
# variants named in `exact` must be identical to the first of them, and
# `agree(values)` may report how far the others are (a number per variant).
bench_routine <- function(name, make_calls, exact, agree = NULL, grid = cells) {
  rows <- list()
  for (k in seq_len(nrow(grid))) {
    n <- grid$n[k]
    scale <- grid$mean[k]
    d <- dataset(n, scale)
    g <- grid_for(scale)
    calls <- make_calls(d, g)
    first <- first_run(calls)
    ex <- intersect(exact, names(calls))
    same <- vapply(ex, function(v) identical(first$value[[v]], first$value[[ex[1]]]), NA)
    t <- time_calls(calls, first$time)
    t$identical <- NA
    t$identical[match(ex, t$variant)] <- same
    t$agree <- NA_real_
    if (!is.null(agree)) {
      a <- agree(first$value)
      t$agree[match(names(a), t$variant)] <- a
    }
    t$value <- vapply(t$variant, function(v) {
      x <- first$value[[v]]
      if (is.numeric(x) && length(x) <= 2) paste(signif(x, 10), collapse = " / ") else ""
    }, "")
    rows[[k]] <- cbind(routine = name, n = n, mean = scale, t, stringsAsFactors = FALSE)
    cat(sprintf("  %-9s n = %-7s mean = %-5s %s\n", name, format(n, scientific = TRUE), scale,
                paste(sprintf("%s %.3g ms", t$variant, 1e3 * t$median), collapse = ", ")))
  }
  do.call(rbind, rows)
}

cells <- expand.grid(n = sizes, mean = mean_scales)

# Data sets and grids, made once.
data_cache <- new.env()
dataset <- function(n, scale) {
  key <- paste(n, scale)
  if (is.null(data_cache[[key]])) {
    data_cache[[key]] <- make_data(n, scale, seed = 1000 + match(n, sizes) + 10 *
                                     match(scale, mean_scales))
  }
  data_cache[[key]]
}
regression_dataset <- function(n, scale) {
  key <- paste("regression", n, scale)
  if (is.null(data_cache[[key]])) {
    data_cache[[key]] <- make_regression_data(n, scale, seed = 2000 + match(n, sizes) + 10 *
                                                match(scale, mean_scales))
  }
  data_cache[[key]]
}
grid_cache <- new.env()
grid_for <- function(scale) {
  key <- as.character(scale)
  if (is.null(grid_cache[[key]])) grid_cache[[key]] <- make_grid(scale)
  grid_cache[[key]]
}

# Terms summed by the plain algorithm in one evaluation (sum of the term
# counts), the basis of the size limits for the plain build.
plain_terms <- function(y) sum(pmax(trunc(y - 1), 0))
plain_budget <- 3.5e8   # terms per timed call; about 0.7 s on the reference machine

# ---- the standalone driver -----------------------------------------------------------

# Writes the data set and grid in the driver's format.
write_driver_data <- function(path, d, g, rhs = 0) {
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(as.integer(c(d$n, d$nmu, g$na, g$nm, solver$nscan, solver$maxit)), con)
  writeBin(as.double(c(true_alpha, d$scale, rhs, solver$afirst, solver$alast, ml_tol(d$n),
                       robust_tol(d$n), g$alo, g$ahi, g$mlo, g$mhi)), con)
  for (v in list(d$y, d$mu, d$w, d$x, d$fac, d$aux, g$agrid, g$mgrid, g$tc, g$tm11, g$tm12,
                 g$tm21, g$tm22, g$tv1, g$tv2)) {
    writeBin(as.double(v), con)
  }
  writeBin(as.integer(d$idx), con)
  invisible(path)
}

# Peak bytes of heap obtained inside each routine's call.
native_scratch <- function(d, g) {
  if (is.na(driver_path)) return(NULL)
  path <- file.path(build_dir, "data.bin")
  write_driver_data(path, d, g)
  out <- system2(driver_path, c(shQuote(path), "mem", shQuote(vestrano_so)), stdout = TRUE)
  f <- strsplit(out, " ")
  setNames(as.numeric(vapply(f, `[`, "", 2)), vapply(f, `[`, "", 1))
}

# Instructions executed inside one call of `name`, counted by callgrind.
callgrind_count <- function(path, name) {
  out <- file.path(build_dir, paste0("callgrind.", name))
  system2("valgrind", c("--tool=callgrind", paste0("--callgrind-out-file=", shQuote(out)),
                        paste0("--toggle-collect=", name), "--collect-atstart=no",
                        shQuote(driver_path), shQuote(path), "run", name, shQuote(vestrano_so),
                        shQuote(plain_so)), stdout = FALSE, stderr = FALSE)
  if (!file.exists(out)) return(NA_real_)
  tot <- grep("^(summary|totals):", readLines(out), value = TRUE)
  if (!length(tot)) return(NA_real_)
  as.numeric(strsplit(tot[1], "[: ]+")[[1]][2])
}

# ---- interleaved timing and goals ---------------------------------------------------

# Goal comparisons run interleaved: the two contenders run
# alternately, round after round, on the same data, and each one's median over
# the rounds is taken, so that a change in the machine's load hits both alike.
# With warm = TRUE each timed call follows an untimed one of the same kind, so
# that neither starts with caches the other has just filled with its own data.
# Further contenders (c, ...) run in the same rounds.
interleaved <- function(a, b, rounds, warm = TRUE, ...) {
  fns <- c(list(a = a, b = b), list(...))
  once <- function(f) {
    if (warm) f()
    t0 <- bench::hires_time()
    f()
    bench::hires_time() - t0
  }
  times <- matrix(0, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (i in seq_len(rounds)) for (k in names(fns)) times[i, k] <- once(fns[[k]])
  structure(apply(times, 2, median), best = apply(times, 2, min))
}
# Two contenders of an interleaved run, as add_goal() takes them.
pick <- function(t, a, b) {
  best <- attr(t, "best")
  structure(c(a = t[[a]], b = t[[b]]), best = c(a = best[[a]], b = best[[b]]))
}
rounds_for <- function(n) if (n >= 1e6) 3 else if (n >= 1e5) 5 else 21

goal_rows <- list()
# ratio = time of b / time of a (medians); the goal is ratio >= target, or
# ratio <= target when at_most. best_ratio is the same from the fastest rounds,
# the steadier figure when other work on the machine slows some rounds down.
add_goal <- function(goal, n, scale, a_name, b_name, t, target, at_most = FALSE,
                     note = "", ok = TRUE) {
  ratio <- t[["b"]] / t[["a"]]
  best <- attr(t, "best")
  goal_rows[[length(goal_rows) + 1]] <<- data.frame(
    goal = goal, n = n, mean = scale, a = a_name, b = b_name, a_time = t[["a"]],
    b_time = t[["b"]], ratio = ratio, best_ratio = best[["b"]] / best[["a"]],
    target = target, at_most = at_most,
    pass = ok && (if (at_most) ratio <= target else ratio >= target), note = note,
    stringsAsFactors = FALSE)
}

