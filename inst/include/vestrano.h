/* vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
 *
 * The routines of the vestrano library, usable from C and C++ (packages find
 * this header with 'LinkingTo: vestrano'). R calls the ten registered ones
 * through .Fortran; native code reaches all thirteen in the loaded library.
 *
 * Every argument is passed by reference; arrays are column-major and indices
 * 1-based. Reals are doubles, integers are 32-bit ints, and a label is exactly
 * eight characters, blank-padded, without terminator.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct _DllInfo;

/* Registers the ten .Fortran routines with R and turns off lookup by name. */
void R_init_vestrano(struct _DllInfo *dll);

/* Prints "<label>: warning no <code>", or ends the R call with an input error when iflag is 1. */
void messnb_(const int *code, const char *label, const int *iflag);

/* Mean and dispersion scores of n counts at one mean and dispersion: sc is n by 2 (ldsc). */
void sb1_(const double *y, const int *n, const double *mu, const double *alpha, double *sc,
          const int *ldsc, const double *tol);

/* Maximum-likelihood dispersion equation: f = sum of the dispersion scores at alpha. */
void eqalfaml_(const double *alpha, const double *y, const double *mu, const int *idx, const int *n,
               const int *nmu, double *f);

/* Root of the maximum-likelihood dispersion equation minus rhs, by scan and regula falsi. */
void rgfleqml_(const double *rhs, const double *afirst, const double *alast, const int *nscan,
               const double *tol, const int *maxit, const double *y, const double *mu,
               const int *idx, const int *n, const int *nmu, double *alpha, int *iter);

/* Negative binomial mass of R, size/prob parametrisation. */
void ddnbinom_(const double *x, const double *size, const double *prob, const int *logd, double *d);

/* Negative binomial quantile of R, truncated to an integer (INT_MIN when not representable). */
void dqnbinom_(const double *p, const double *size, const double *prob, const int *lower,
               const int *logp, int *q);

/* Bilinear value of one table in a cell the caller has located. */
void ftitp1_(const double *pt, const double *tab, const int *ia1, const int *ia2, const int *im1,
             const int *im2, const double *agrid, const int *na, const double *mgrid, const int *nm,
             double *val);

/* Correction terms (bound, matrix, centring vector) interpolated at one point, with its location
 * status. */
void ftitaab_(const double *pt, const double *alo, const double *ahi, const double *mlo,
              const double *mhi, const double *agrid, const int *na, const double *mgrid,
              const int *nm, const double *tc, const double *tm11, const double *tm12,
              const double *tm21, const double *tm22, const double *tv1, const double *tv2,
              double *c, double *amat, double *avec, int *stat);

/* Correction terms at a point and at the two mean nodes of its cell. */
void ftitaabn_(const double *pt, const double *alo, const double *ahi, const double *mlo,
               const double *mhi, const double *agrid, const int *na, const double *mgrid,
               const int *nm, const double *tc, const double *tm11, const double *tm12,
               const double *tm21, const double *tm22, const double *tv1, const double *tv2,
               double *c, double *c1, double *c2, double *amat, double *amat1, double *amat2,
               double *avec, double *avec1, double *avec2, double *mnode1, double *mnode2,
               int *stat);

/* Robust dispersion equation at alpha, correction terms looked up in the tables once per row. */
void eqalpha_(const double *alpha, const double *y, const double *mu, const int *idx, const int *n,
              const int *nmu, const double *alo, const double *ahi, const double *mlo,
              const double *mhi, const double *agrid, const int *na, const double *mgrid,
              const int *nm, const double *tc, const double *tm11, const double *tm12,
              const double *tm21, const double *tm22, const double *tv1, const double *tv2,
              const double *w, double *f, const int *iwarn, int *stat);

/* Robust dispersion equation at alpha from correction terms supplied per row (arguments 7 to 14
 * unread). */
void meqalpha_(const double *alpha, const double *y, const double *mu, const int *idx, const int *n,
               const int *nmu, const void *alo, const void *ahi, const void *mlo, const void *mhi,
               const void *agrid, const void *na, const void *mgrid, const void *nm,
               const double *rc, const double *rm11, const double *rm12, const double *rm21,
               const double *rm22, const double *rv1, const double *rv2, const double *w,
               double *f);

/* Root of the robust dispersion equation minus rhs, by scan and regula falsi. */
void rgfleq3_(const double *rhs, const double *afirst, const double *alast, const int *nscan,
              const double *tol, const int *maxit, const double *y, const double *mu,
              const int *idx, const int *n, const int *nmu, const double *alo, const double *ahi,
              const double *mlo, const double *mhi, const double *agrid, const int *na,
              const double *mgrid, const int *nm, const double *tc, const double *tm11,
              const double *tm12, const double *tm21, const double *tm22, const double *tv1,
              const double *tv2, const double *w, const int *iwarn, double *alpha, int *iter);

/* Joint robust equations for the mean at alpha, with per-observation weights and difference
 * quotients. */
void eq1eq2_(const double *alpha, const double *x, const double *y, const double *mu,
             const double *fac, const double *aux, const int *idx, const int *n, const int *nmu,
             const double *alo, const double *ahi, const double *mlo, const double *mhi,
             const double *agrid, const int *na, const double *mgrid, const int *nm,
             const double *tc, const double *tm11, const double *tm12, const double *tm21,
             const double *tm22, const double *tv1, const double *tv2, const double *w, double *wt,
             double *muo, double *faco, double *auxo, double *ctr1, double *dctr1, double *dwt,
             double *eq1, double *eq2, const int *iwarn, int *stat);

#ifdef __cplusplus
}
#endif
