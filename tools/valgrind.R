# Calls every routine of vestrano once or more, on ordinary input and on bad
# input (including the calls that end with an input error, caught here), so
# that memcheck sees each code path of the library:
#
#   R -d "valgrind --error-exitcode=1 --leak-check=full" --vanilla -f tools/valgrind.R
#
# with the package installed in a library on R_LIBS (make valgrind installs it
# into ./lib first). The three routines that are exported but not registered
# are reached through a small helper compiled here that looks them up with
# dlsym. The script stops with an error when a call does not end as expected,
# and ends with one line: the number of calls made, of input errors met and
# of interrupts raised again by the host helpers.

suppressPackageStartupMessages(library(vestrano))

calls <- 0L
errors <- 0L

# A call through .Fortran with every argument named; its printed lines are
# captured. Returns the arguments after the call.
fortran <- function(.name, ...) {
  calls <<- calls + 1L
  value <- NULL
  utils::capture.output(value <- .Fortran(.name, ..., NAOK = TRUE, PACKAGE = "vestrano"))
  value
}

# A call that must end with "Input parameter error(s) in <label>".
rejected <- function(.label, .name, ...) {
  calls <<- calls + 1L
  msg <- tryCatch({
    utils::capture.output(.Fortran(.name, ..., NAOK = TRUE, PACKAGE = "vestrano"))
    NA_character_
  }, error = function(e) conditionMessage(e))
  if (!identical(msg, paste0("Input parameter error(s) in ", .label))) {
    stop(.name, ": expected the input error of ", .label, ", got ", msg)
  }
  errors <<- errors + 1L
  invisible(msg)
}

# ------------------------------------------------------------ the unregistered

so <- normalizePath(getLoadedDLLs()[["vestrano"]][["path"]])
helper_dir <- tempfile("vestrano-valgrind")
dir.create(helper_dir)
# One short string a line: R's parser trips valgrind's overlap check on long
# string literals.
writeLines(c(
  "#include <dlfcn.h>",
  "#include <R.h>",
  "",
  "static void *lookup(const char *so, const char *name) {",
  "  void *h = dlopen(so, RTLD_NOW | RTLD_NOLOAD);",
  "  if (h == NULL) Rf_error(\"cannot open %s\", so);",
  "  void *f = dlsym(h, name);",
  "  if (f == NULL) Rf_error(\"symbol %s not found\", name);",
  "  return f;",
  "}",
  "",
  "typedef void (*eqalfaml_t)(const double*, const double*, const double*, const int*,",
  "                           const int*, const int*, double*);",
  "typedef void (*ddnbinom_t)(const double*, const double*, const double*, const int*, double*);",
  "typedef void (*dqnbinom_t)(const double*, const double*, const double*, const int*,",
  "                           const int*, int*);",
  "",
  "void call_eqalfaml(char **so, double *alpha, double *y, double *mu, int *idx, int *n,",
  "                   int *nmu, double *f) {",
  "  ((eqalfaml_t) lookup(*so, \"eqalfaml_\"))(alpha, y, mu, idx, n, nmu, f);",
  "}",
  "void call_ddnbinom(char **so, double *x, double *size, double *prob, int *logd, double *d) {",
  "  ((ddnbinom_t) lookup(*so, \"ddnbinom_\"))(x, size, prob, logd, d);",
  "}",
  "void call_dqnbinom(char **so, double *p, double *size, double *prob, int *lower, int *logp,",
  "                   int *q) {",
  "  ((dqnbinom_t) lookup(*so, \"dqnbinom_\"))(p, size, prob, lower, logp, q);",
  "}"), file.path(helper_dir, "vgcall.c"))
out <- system2(file.path(R.home("bin"), "R"),
               c("CMD", "SHLIB", "-o", file.path(helper_dir, "vgcall.so"),
                 file.path(helper_dir, "vgcall.c")), stdout = TRUE, stderr = TRUE)
if (!file.exists(file.path(helper_dir, "vgcall.so"))) stop(paste(out, collapse = "\n"))
dyn.load(file.path(helper_dir, "vgcall.so"))

native <- function(.name, ...) {
  calls <<- calls + 1L
  .C(.name, so, ..., NAOK = TRUE, PACKAGE = "vgcall")
}

bad_counts <- c(0, 1, 2, 2.9, -3, 0.5, 1.5, NaN, Inf, -Inf, 2^31 + 1, 1e300, 40)
for (alpha in c(0.5, 0, -0.5, NaN, Inf)) {
  for (n in c(0L, -1L, 5L, length(bad_counts))) {
    native("call_eqalfaml", as.double(alpha), bad_counts, c(2, 4, NaN), rep_len(1:3, 13),
           as.integer(n), 3L, f = double(1))
  }
}
for (a in list(c(3, 2, 0.5), c(2.5, 2, 0.5), c(-1, 2, 0.5), c(NaN, 2, 0.5), c(3, -1, 0.5),
               c(3, 2, 1.5), c(Inf, 2, 0.5), c(2^31 + 1, 2, 1e-9))) {
  for (logd in 0:1) {
    suppressWarnings(native("call_ddnbinom", a[1], a[2], a[3], logd, d = double(1)))
  }
}
for (a in list(c(0.5, 2, 0.5), c(1.5, 2, 0.5), c(NaN, 2, 0.5), c(1, 2, 0.5), c(0.5, -1, 0.5),
               c(0.5, 2, 2), c(0.99, 1, 1e-12), c(-2, 2, 0.5))) {
  for (lower in 0:1) for (logp in 0:1) {
    native("call_dqnbinom", a[1], a[2], a[3], lower, logp, q = integer(1))
  }
}

# ------------------------------------------------------------------ messnb

for (iflag in c(0L, 2L, -1L)) fortran("messnb", code = 499L, label = charToRaw("RGFLEQ3 "),
                                      iflag = iflag)
rejected("RGFLEQML", "messnb", code = 0L, label = charToRaw("RGFLEQML"), iflag = 1L)

# --------------------------------------------------------------------- sb1

# Small counts, counts past the running-sum table (2^21 terms), past the int
# range, and the special values; one count alone and many.
sb1_counts <- list(bad_counts, c(3, 2^21 + 5, 2^21 + 3, 7, 2^21 + 5), 5, NaN, Inf,
                   c(2^21 + 9, Inf, 2^31 + 1))
for (y in sb1_counts) {
  for (alpha in c(0.4, 0, NaN)) {
    for (mu in c(2, NaN)) {
      n <- length(y)
      fortran("sb1", y = as.double(y), n = n, mu = mu, alpha = alpha,
              sc = matrix(0, n + 1L, 2), ldsc = n + 1L, tol = 4.930381e-32)
    }
  }
}
fortran("sb1", y = 1, n = 0L, mu = 2, alpha = 0.5, sc = matrix(0, 1, 2), ldsc = 1L, tol = 0)
fortran("sb1", y = 1, n = -4L, mu = 2, alpha = 0.5, sc = matrix(0, 1, 2), ldsc = 0L, tol = NaN)

# ------------------------------------------------------------ grids, lookups

grid <- function(na = 4L, nm = 5L, alo = 0.2, ahi = 2, mlo = 0.5, mhi = 30) {
  list(alo = alo, ahi = ahi, mlo = mlo, mhi = mhi,
       agrid = seq(0.2, 2, length.out = max(na, 0L)), na = as.integer(na),
       mgrid = seq(0.5, 30, length.out = max(nm, 0L)), nm = as.integer(nm))
}
tables <- function(g) {
  na <- length(g$agrid)
  nm <- length(g$mgrid)
  tab <- function(f) matrix(as.double(outer(g$agrid, g$mgrid, f)), na, nm)
  list(tc = tab(function(a, m) 1 + 0.2 * a), tm11 = tab(function(a, m) 1 + 0 * a),
       tm12 = tab(function(a, m) 0.01 * m), tm21 = tab(function(a, m) 0 * a),
       tm22 = tab(function(a, m) 1 + 0.1 * a), tv1 = tab(function(a, m) 0.05 * a),
       tv2 = tab(function(a, m) -0.01 * m))
}
g <- grid()
tb <- tables(g)
bad_grids <- list(grid(na = 1L), grid(nm = 1L), grid(na = 0L), grid(ahi = 0.2),
                  grid(alo = NaN), grid(mlo = 31), grid(mhi = NaN))
points <- list(c(3, 1), c(0.5, 0.2), c(30, 2), c(-1, 1), c(40, 1), c(3, -1), c(3, 5),
               c(NaN, 1), c(3, NaN), c(NaN, NaN), c(Inf, -Inf), c(-Inf, Inf),
               c(30 * (1 - 2^-52), 2 * (1 - 2^-52)))

for (pt in points) {
  for (cell in list(c(1L, 2L, 1L, 2L), c(4L, 4L, 5L, 5L), c(2L, 2L, 3L, 4L), c(1L, 2L, 3L, 3L))) {
    fortran("ftitp1", pt = pt, tab = tb$tc, ia1 = cell[1], ia2 = cell[2], im1 = cell[3],
            im2 = cell[4], agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm, val = 0)
  }
  fortran("ftitaab", pt = pt, alo = g$alo, ahi = g$ahi, mlo = g$mlo, mhi = g$mhi,
          agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm, tc = tb$tc, tm11 = tb$tm11,
          tm12 = tb$tm12, tm21 = tb$tm21, tm22 = tb$tm22, tv1 = tb$tv1, tv2 = tb$tv2, c = 0,
          amat = double(4), avec = double(2), stat = 0L)
  fortran("ftitaabn", pt = pt, alo = g$alo, ahi = g$ahi, mlo = g$mlo, mhi = g$mhi,
          agrid = g$agrid, na = g$na, mgrid = g$mgrid, nm = g$nm, tc = tb$tc, tm11 = tb$tm11,
          tm12 = tb$tm12, tm21 = tb$tm21, tm22 = tb$tm22, tv1 = tb$tv1, tv2 = tb$tv2, c = 0,
          c1 = 0, c2 = 0, amat = double(4), amat1 = double(4), amat2 = double(4),
          avec = double(2), avec1 = double(2), avec2 = double(2), mnode1 = 0, mnode2 = 0,
          stat = 0L)
}
for (bg in bad_grids) {
  bt <- tables(bg)
  rejected("FTITAAB ", "ftitaab", pt = c(3, 1), alo = bg$alo, ahi = bg$ahi, mlo = bg$mlo,
           mhi = bg$mhi, agrid = bg$agrid, na = bg$na, mgrid = bg$mgrid, nm = bg$nm,
           tc = bt$tc, tm11 = bt$tm11, tm12 = bt$tm12, tm21 = bt$tm21, tm22 = bt$tm22,
           tv1 = bt$tv1, tv2 = bt$tv2, c = 0, amat = double(4), avec = double(2), stat = 0L)
  rejected("FTITAABN", "ftitaabn", pt = c(3, 1), alo = bg$alo, ahi = bg$ahi, mlo = bg$mlo,
           mhi = bg$mhi, agrid = bg$agrid, na = bg$na, mgrid = bg$mgrid, nm = bg$nm,
           tc = bt$tc, tm11 = bt$tm11, tm12 = bt$tm12, tm21 = bt$tm21, tm22 = bt$tm22,
           tv1 = bt$tv1, tv2 = bt$tv2, c = 0, c1 = 0, c2 = 0, amat = double(4),
           amat1 = double(4), amat2 = double(4), avec = double(2), avec1 = double(2),
           avec2 = double(2), mnode1 = 0, mnode2 = 0, stat = 0L)
}

# ------------------------------------------------------------- the equations

set.seed(11)
mu <- c(3, 8, 0.1, 45, NaN, 20)
idx <- c(1L, 2L, 3L, 4L, 5L, 6L, 1L, 2L, 6L, 6L, 1L, 2L, 3L)
y <- bad_counts
w <- runif(13, 0.5, 1.5)
x <- rnorm(13)
fac <- runif(6)
aux <- rnorm(6)

eqalpha <- function(expect = NULL, alpha = 0.8, idx. = idx, n = 13L, nmu = 6L, g. = g,
                    t = tables(g.), iwarn = 1L) {
  args <- list(alpha = alpha, y = y, mu = mu, idx = idx., n = n, nmu = nmu, alo = g.$alo,
               ahi = g.$ahi, mlo = g.$mlo, mhi = g.$mhi, agrid = g.$agrid, na = g.$na,
               mgrid = g.$mgrid, nm = g.$nm, tc = t$tc, tm11 = t$tm11, tm12 = t$tm12,
               tm21 = t$tm21, tm22 = t$tm22, tv1 = t$tv1, tv2 = t$tv2, w = w, f = 0,
               iwarn = iwarn, stat = 0L)
  if (is.null(expect)) do.call(fortran, c(list("eqalpha"), args))
  else do.call(rejected, c(list(expect, "eqalpha"), args))
}
meqalpha <- function(expect = NULL, alpha = 0.8, idx. = idx, n = 13L, nmu = 6L) {
  r <- function(k) runif(6, -k, k)
  args <- list(alpha = alpha, y = y, mu = mu, idx = idx., n = n, nmu = nmu, alo = 0, ahi = 0,
               mlo = 0, mhi = 0, agrid = 0, na = 0L, mgrid = 0, nm = 0L, rc = c(NaN, r(2)[-1]),
               rm11 = r(1), rm12 = r(1), rm21 = r(1), rm22 = r(1), rv1 = r(1), rv2 = r(1),
               w = w, f = 0)
  if (is.null(expect)) do.call(fortran, c(list("meqalpha"), args))
  else do.call(rejected, c(list(expect, "meqalpha"), args))
}
rgfleq3 <- function(expect = NULL, rhs = 0.5, afirst = 0.1, alast = 1.9, nscan = 8L,
                    maxit = 30L, idx. = idx, n = 13L, nmu = 6L, g. = g, t = tables(g.),
                    iwarn = 1L, y. = y, mu. = mu) {
  args <- list(rhs = rhs, afirst = afirst, alast = alast, nscan = nscan, tol = 1e-9,
               maxit = maxit, y = y., mu = mu., idx = idx., n = n, nmu = nmu, alo = g.$alo,
               ahi = g.$ahi, mlo = g.$mlo, mhi = g.$mhi, agrid = g.$agrid, na = g.$na,
               mgrid = g.$mgrid, nm = g.$nm, tc = t$tc, tm11 = t$tm11, tm12 = t$tm12,
               tm21 = t$tm21, tm22 = t$tm22, tv1 = t$tv1, tv2 = t$tv2, w = w[seq_along(y.)],
               iwarn = iwarn, alpha = 0, iter = 0L)
  if (is.null(expect)) do.call(fortran, c(list("rgfleq3"), args))
  else do.call(rejected, c(list(expect, "rgfleq3"), args))
}
eq1eq2 <- function(expect = NULL, alpha = 0.8, idx. = idx, n = 13L, nmu = 6L, g. = g,
                   t = tables(g.), iwarn = 1L) {
  args <- list(alpha = alpha, x = x, y = y, mu = mu, fac = fac, aux = aux, idx = idx.,
               n = n, nmu = nmu, alo = g.$alo, ahi = g.$ahi, mlo = g.$mlo, mhi = g.$mhi,
               agrid = g.$agrid, na = g.$na, mgrid = g.$mgrid, nm = g.$nm, tc = t$tc,
               tm11 = t$tm11, tm12 = t$tm12, tm21 = t$tm21, tm22 = t$tm22, tv1 = t$tv1,
               tv2 = t$tv2, w = w, wt = double(13), muo = double(13), faco = double(13),
               auxo = double(13), ctr1 = double(13), dctr1 = double(13), dwt = double(13),
               eq1 = 0, eq2 = 0, iwarn = iwarn, stat = 0L)
  if (is.null(expect)) do.call(fortran, c(list("eq1eq2"), args))
  else do.call(rejected, c(list(expect, "eq1eq2"), args))
}

for (alpha in c(0.8, 0.1, 5, 0, NaN, Inf)) {
  eqalpha(alpha = alpha)
  meqalpha(alpha = alpha)
  eq1eq2(alpha = alpha)
}
for (n in c(0L, -2L)) {
  eqalpha(n = n)
  meqalpha(n = n)
  eq1eq2(n = n)
  rgfleq3(n = n)
  # No rows either: the grid is not looked at.
  eqalpha(n = n, nmu = 0L, g. = grid(na = 1L))
  meqalpha(n = n, nmu = 0L)
  eq1eq2(n = n, nmu = -1L, g. = grid(ahi = NaN))
  rgfleq3(n = n, nmu = 0L, g. = grid(nm = 0L))
}

bad_idx <- list(replace(idx, 1, 0L), replace(idx, 13, 7L), replace(idx, 5, NA_integer_),
                replace(idx, 2, -3L))
for (bi in bad_idx) {
  eqalpha("EQALPHA ", idx. = bi)
  meqalpha("MEQALPHA", idx. = bi)
  rgfleq3("RGFLEQ3 ", idx. = bi)
  eq1eq2("EQ1EQ2  ", idx. = bi)
}
for (nmu in c(0L, -1L)) {
  eqalpha("EQALPHA ", nmu = nmu)
  meqalpha("MEQALPHA", nmu = nmu)
  rgfleq3("RGFLEQ3 ", nmu = nmu)
  eq1eq2("EQ1EQ2  ", nmu = nmu)
}
for (bg in bad_grids) {
  eqalpha("EQALPHA ", g. = bg)
  rgfleq3("RGFLEQ3 ", g. = bg)
  eq1eq2("EQ1EQ2  ", g. = bg)
}

# ------------------------------------------------------------------ solvers

finite <- is.finite(y) & abs(y) < 1e6
yf <- y[finite]
idxf <- idx[finite]
mf <- c(3, 8, 0.1, 45, 5, 20)
for (s in list(list(), list(nscan = 1L), list(nscan = 0L), list(nscan = -3L), list(maxit = 0L),
               list(maxit = -5L), list(afirst = 1.9, alast = 0.1), list(rhs = 50),
               list(rhs = NaN), list(afirst = NaN), list(alast = NaN), list(rhs = 0, n = 0L))) {
  a <- modifyList(list(rhs = 0.5, afirst = 0.1, alast = 1.9, nscan = 8L, tol = 1e-9,
                       maxit = 30L, n = length(yf)), s)
  fortran("rgfleqml", rhs = a$rhs, afirst = a$afirst, alast = a$alast, nscan = a$nscan,
          tol = a$tol, maxit = a$maxit, y = yf, mu = mf, idx = idxf, n = a$n, nmu = 6L,
          alpha = 0, iter = 0L)
  for (iwarn in c(0L, 1L, 2L)) {
    do.call(rgfleq3, c(list(rhs = a$rhs, afirst = a$afirst, alast = a$alast, nscan = a$nscan,
                            maxit = a$maxit, idx. = idxf, n = a$n, iwarn = iwarn, y. = yf,
                            mu. = mf)))
  }
}

# -------------------------------------------------------- the fitting pass

# The host's .Call helper behind robust_nb_pass(): ordinary passes (inside
# and outside the grid, with and without psi, p = 0, n = 0 and 1, a count
# past the running-sum table, a zero weight on a count that cannot be
# scored), passes on several threads, then arguments that the native entry
# refuses.
pass_grid <- structure(c(g, list(tables = tb)), class = "correction_grid")
pass_grid$mgrid <- c(0.5, 1, 2, 4, 30)
pass_grid$nm <- 5L
pass_grid$tables <- tables(pass_grid)
# The fitting code takes only bounds above sqrt(2), as every build gives.
pass_grid$tables$tc <- pass_grid$tables$tc + 0.5
robust_nb_pass <- get("robust_nb_pass", asNamespace("vestrano"))
fit_pass <- function(x, y, beta, alpha, psi = TRUE, w = rep(1, length(y)),
                     offset = rep(0, length(y))) {
  calls <<- calls + 1L
  robust_nb_pass(x, y, offset, w, beta, alpha, pass_grid, psi = psi)
}
set.seed(12)
xp <- cbind(1, rnorm(40), runif(40))
yp <- as.double(rpois(40, 4))
yp[c(3, 9)] <- c(250, 2^21 + 7)
for (alpha in c(0.1, 0.9, 2, 5)) {
  for (beta in list(c(1, 0.3, -0.2), c(4, 1, 1), c(-3, 0, 0))) {
    fit_pass(xp, yp, beta, alpha)
    fit_pass(xp, yp, beta, alpha, psi = FALSE, w = c(0, runif(39)))
  }
}
fit_pass(matrix(0, 5, 0), c(0, 1, 2, 3, 50), numeric(0), 0.7, offset = log(1:5))
fit_pass(matrix(0, 0, 2), numeric(0), c(1, 0), 0.7)
fit_pass(matrix(1, 1, 1), 3, 1, 0.7)
fit_pass(cbind(1, c(0, -800)), c(1, 0), c(1, 1), 0.7, w = c(1, 0))
# The biweight on doubled bounds: weights 0 (among them a count whose mean
# underflows, with a positive weight) and partial weights.
bi_grid <- pass_grid
bi_grid$weight <- "biweight"
bi_grid$tables$tc <- 2 * bi_grid$tables$tc
for (alpha in c(0.1, 0.9, 5)) {
  calls <- calls + 2L
  robust_nb_pass(xp, yp, rep(0, 40), rep(1, 40), c(1, 0.3, -0.2), alpha, bi_grid, psi = TRUE)
  robust_nb_pass(rbind(xp, c(1, -800, 0)), c(yp, 1), rep(0, 41), c(0, runif(40)),
                 c(1, 0.3, -0.2), alpha, bi_grid, psi = TRUE, meat_weights = runif(41))
}
# Threaded passes: three blocks of rows on 1 and 3 threads (with a dummy
# column that the pass skips where it is 0), without the rows, with meat
# weights, with either weight; the results must agree bit for bit.
xt <- cbind(1, rnorm(20000) * 0.3, rep(c(1, 0, 0, 0, 0), 4000))
yt <- as.double(rpois(20000, 4))
mwt <- runif(20000)
threaded <- lapply(c(1L, 3L), function(k) {
  calls <<- calls + 3L
  list(robust_nb_pass(xt, yt, rep(0, 20000), rep(1, 20000), c(1.3, 0.2, 0.1), 0.7, pass_grid,
                      psi = TRUE, threads = k),
       robust_nb_pass(xt, yt, rep(0, 20000), rep(1, 20000), c(1.3, 0.2, 0.1), 0.7, pass_grid,
                      rows = FALSE, meat_weights = mwt, threads = k),
       robust_nb_pass(xt, yt, rep(0, 20000), rep(1, 20000), c(1.3, 0.2, 0.1), 0.7, bi_grid,
                      psi = TRUE, threads = k))
})
if (!identical(threaded[[1]], threaded[[2]])) stop("threaded pass: results differ")
# Passes of the sums alone, and a design of 40 columns (blocks of fewer rows,
# the products of eight rows at a time) on 1 and 3 threads.
calls <- calls + 1L
alone <- robust_nb_pass(xt, yt, rep(0, 20000), rep(1, 20000), c(1.3, 0.2, 0.1), 0.7, pass_grid,
                        rows = FALSE, threads = 3L, jacobian = FALSE)
if (!identical(alone$sum, threaded[[1]][[1]]$sum) || !is.null(alone$jacobian)) {
  stop("pass of the sums alone: results differ")
}
xw <- cbind(1, matrix(rnorm(3000 * 39) * 0.1, 3000))
yw <- as.double(rpois(3000, 4))
wide <- lapply(c(1L, 3L), function(k) {
  calls <<- calls + 2L
  list(robust_nb_pass(xw, yw, rep(0, 3000), rep(1, 3000), c(1.3, rep(0.01, 39)), 0.7, pass_grid,
                      psi = TRUE, threads = k),
       robust_nb_pass(xw, yw, rep(0, 3000), rep(1, 3000), c(1.3, rep(0.01, 39)), 0.7, pass_grid,
                      threads = k, jacobian = FALSE))
})
if (!identical(wide[[1]], wide[[2]]) || !identical(wide[[1]][[1]]$sum, wide[[1]][[2]]$sum)) {
  stop("wide pass: results differ")
}
pg <- get("check_any_grid", asNamespace("vestrano"))(pass_grid)
C_fit_pass <- get("C_fit_pass", asNamespace("vestrano"))
refused <- function(...) {
  calls <<- calls + 1L
  args <- list(x = xp, y = yp, offset = rep(0, 40), w = rep(1, 40), beta = c(1, 0, 0),
               alpha = 0.7, agrid = pg$agrid, mgrid = pg$mgrid, tables = pg$tables,
               psi = TRUE, rows = TRUE, meat_weights = NULL, threads = 1L, weight = 0L,
               jacobian = TRUE)
  args[names(list(...))] <- list(...)
  ok <- tryCatch({
    do.call(.Call, c(list(C_fit_pass), unname(args)))
    FALSE
  }, error = function(e) TRUE)
  if (!ok) stop("fit_pass: expected an error")
  errors <<- errors + 1L
}
refused(x = as.double(xp))
refused(y = yp[-1])
refused(w = rep(1L, 40))
refused(beta = 1)
refused(mgrid = rev(pg$mgrid))
refused(agrid = c(0.2, NaN, 2))
refused(tables = pg$tables[-7])
refused(tables = replace(pg$tables, 2, list(1)))
refused(psi = NA)
refused(weight = 2L)
refused(weight = 1)
refused(jacobian = NA)

# ------------------------------------------- the scores and solver helpers

# The .Call helpers behind nb_scores() and the solvers' first pass: one mean
# per count and one for all (counts past the running-sum table and the int
# range, one not whole), the ML and robust solvers with their defaults, and
# a whole regression fit.
helper <- function(expr) {
  calls <<- calls + 1L
  invisible(suppressWarnings(suppressMessages(expr)))
}
set.seed(13)
ys <- c(as.double(rnbinom(60, mu = 6, size = 2)), 2^21 + 3, 3e9, 2.5)
helper(nb_scores(ys, mu = 6, alpha = 0.5))
helper(nb_scores(ys, mu = seq(1, 30, length.out = length(ys)), alpha = 0.5))
helper(nb_scores(ys[1:60], mu = 6, alpha = 0))
yd <- as.double(rnbinom(300, mu = 8, size = 2))
helper(nb_dispersion_ml(yd, 8))
helper(nb_dispersion_ml(yd, rep(c(4, 8, 12), 100)))
helper(nb_dispersion_robust(yd, rep(8, 300), build_correction_grid(seq(0.2, 1.2, by = 0.25),
                                                                   c(6, 8, 10),
                                                                   progress = FALSE)))

# The node solver behind build_correction_grid(): a target efficiency, a
# fixed bound, a small mean where the target sits below the floor of the bound.
helper(build_correction_grid(c(0.05, 1), c(0.05, 3), efficiency = 0.9, progress = FALSE))
helper(build_correction_grid(c(0.5, 1), c(1, 3), c = 3, progress = FALSE))
helper(build_correction_grid(c(0.01, 20), c(0.005, 1e4), progress = FALSE))

# One robust regression through the front end.
xr <- rnorm(200)
yr <- rnbinom(200, mu = exp(1 + 0.4 * xr), size = 2)
yr[1:8] <- yr[1:8] * 10
helper(nb_robust(yr ~ xr))

# ------------------------------------------------------------- interrupts

# Each host helper, with an interrupt pending as it starts (the process
# signals itself; the helper is called directly, so that R does not see the
# interrupt first): the helper notices it, releases its scratch and raises
# it again as R's own interrupt, which a tryCatch(interrupt = ) handler
# receives. Unix only (a signal to oneself).
interrupts <- 0L
if (.Platform$OS.type == "unix") {
  set.seed(14)
  ni <- 3e5
  yi <- as.double(rnbinom(ni, mu = 4, size = 2))
  xi <- cbind(1, rnorm(ni))
  helpers <- list(
    fit_pass = quote(.Call(C_fit_pass, xi, yi, rep(0, ni), rep(1, ni), c(1, 0.1), 0.7, pg$agrid,
                           pg$mgrid, pg$tables, TRUE, TRUE, NULL, 2L, 0L, TRUE)),
    scores = quote(.Call(get("C_vestrano_scores", asNamespace("vestrano")), yi, 4, 0.5, 0)),
    dispersion_sum = quote(.Call(get("C_vestrano_dispersion_sum", asNamespace("vestrano")),
                                 yi, 4, 0.5)),
    node_solver = quote(.Call(get("C_obre_column", asNamespace("vestrano")), 3, c(0.2, 0.5),
                              NA_real_, c(0.95, 1e-12, 2000, 1e-10, 200, 1e-6, 0))))
  for (h in names(helpers)) {
    call <- helpers[[h]]
    calls <- calls + 1L
    ended <- tryCatch({
      tools::pskill(Sys.getpid(), tools::SIGINT)
      eval(call)
      "finished"
    }, interrupt = function(i) "interrupt", error = function(e) conditionMessage(e))
    if (!identical(ended, "interrupt")) stop(h, ": expected an interrupt, got ", ended)
    interrupts <- interrupts + 1L
  }
}

cat(sprintf(paste0("valgrind.R: %d calls into the library, %d of them ended with the expected ",
                   "input error, %d with the interrupt raised again\n"),
            calls, errors, interrupts))
