# Access to the routines that the library exports but does not register
# (eqalfaml_, ddnbinom_, dqnbinom_): a small C helper, compiled once per test
# session, looks them up in the loaded shared object with dlsym and forwards
# .C calls to them.

vestrano_so <- function() {
  dll <- getLoadedDLLs()[["vestrano"]]
  if (is.null(dll)) stop("the vestrano library is not loaded")
  normalizePath(dll[["path"]])
}

native_helper_source <- '
#include <dlfcn.h>
#include <R.h>

static void *lookup(const char *so, const char *name) {
  void *h = dlopen(so, RTLD_NOW | RTLD_NOLOAD);
  if (h == NULL) h = dlopen(so, RTLD_NOW);
  if (h == NULL) Rf_error("cannot open %s", so);
  void *f = dlsym(h, name);
  if (f == NULL) Rf_error("symbol %s not found", name);
  return f;
}

typedef void (*eqalfaml_t)(const double*, const double*, const double*, const int*,
                           const int*, const int*, double*);
typedef void (*ddnbinom_t)(const double*, const double*, const double*, const int*, double*);
typedef void (*dqnbinom_t)(const double*, const double*, const double*, const int*,
                           const int*, int*);

void call_eqalfaml(char **so, double *alpha, double *y, double *mu, int *idx, int *n,
                   int *nmu, double *f) {
  ((eqalfaml_t) lookup(*so, "eqalfaml_"))(alpha, y, mu, idx, n, nmu, f);
}

void call_ddnbinom(char **so, double *x, double *size, double *prob, int *logd, double *d) {
  ((ddnbinom_t) lookup(*so, "ddnbinom_"))(x, size, prob, logd, d);
}

void call_dqnbinom(char **so, double *p, double *size, double *prob, int *lower, int *logp,
                   int *q) {
  ((dqnbinom_t) lookup(*so, "dqnbinom_"))(p, size, prob, lower, logp, q);
}

void has_symbol(char **so, char **name, int *found) {
  void *h = dlopen(*so, RTLD_NOW | RTLD_NOLOAD);
  *found = h != NULL && dlsym(h, *name) != NULL;
}
'

native_helper <- local({
  path <- NULL
  function() {
    if (is.null(path)) {
      dir <- tempfile("vestrano-helper")
      dir.create(dir)
      src <- file.path(dir, "vhelper.c")
      writeLines(native_helper_source, src)
      r <- file.path(R.home("bin"), "R")
      out <- system2(r, c("CMD", "SHLIB", "-o", file.path(dir, "vhelper.so"), src),
                     stdout = TRUE, stderr = TRUE)
      so <- file.path(dir, "vhelper.so")
      if (!file.exists(so)) stop("cannot build the test helper:\n", paste(out, collapse = "\n"))
      dyn.load(so)
      path <<- so
    }
    invisible(path)
  }
})

eqalfaml <- function(alpha, y, mu, idx, n = length(y), nmu = length(mu)) {
  native_helper()
  .C("call_eqalfaml", vestrano_so(), as.double(alpha), as.double(y), as.double(mu),
     as.integer(idx), as.integer(n), as.integer(nmu), f = double(1),
     NAOK = TRUE, PACKAGE = "vhelper")$f
}

ddnbinom <- function(x, size, prob, logd = 0L) {
  native_helper()
  .C("call_ddnbinom", vestrano_so(), as.double(x), as.double(size), as.double(prob),
     as.integer(logd), d = double(1), NAOK = TRUE, PACKAGE = "vhelper")$d
}

dqnbinom <- function(p, size, prob, lower = 1L, logp = 0L) {
  native_helper()
  .C("call_dqnbinom", vestrano_so(), as.double(p), as.double(size), as.double(prob),
     as.integer(lower), as.integer(logp), q = integer(1), NAOK = TRUE, PACKAGE = "vhelper")$q
}

# The dynamic symbols that the shared object defines, from nm.
exported_symbols <- function() {
  out <- system2("nm", c("-D", "--defined-only", shQuote(vestrano_so())), stdout = TRUE)
  fields <- strsplit(trimws(out), "[[:space:]]+")
  syms <- vapply(fields, function(f) f[length(f)], "")
  sort(syms[nzchar(syms)])
}
