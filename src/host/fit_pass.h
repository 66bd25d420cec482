// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// One pass of the robust negative binomial regression over the observations:
// the estimating function, its exact Jacobian and (when asked) the
// per-observation terms, at (beta, alpha). Plain C++ over arrays, no R API:
// the .Call entry (host/fit.cpp) and the fuzz target drive the same code.
//
// Log link, mu_i = exp(eta_i), eta_i = x_i' beta + offset_i. With the score
// pair s_i of y_i at (mu_i, alpha) (nb/scores.h), the correction terms
// (c, A, a) at (mu_i, alpha) (host/lookup.h), d_i = s_i - a_i, z_i = A d_i and
// the weight W_i of |z_i| and c of the kind the grid was made for
// (host/weight.h): the Huber-type W = min(1, c / |z|) (robust/huber.h) or
// the biweight W = (1 - |z|^2/c^2)^2 on |z| < c, 0 beyond,
//
//   psi_beta,i  = w_i W_i d1_i mu_i x_i          (p values)
//   psi_alpha,i = w_i W_i d2_i
//
// and the pass returns sum_i psi_i and J = d sum / d(beta, alpha).
//
// Derivatives. Along the mean (then d/dbeta = mu x d/dmu) and along the
// dispersion, with u = 1 + alpha mu,
//
//   ds1/dmu = -y/mu^2 + alpha (alpha y + 1)/u^2     ds2/dmu = (mu - y)/u^2
//   ds1/dalpha = (mu - y)/u^2
//   ds2/dalpha = -T + 2 mu/(alpha^2 u) - 2 log(u)/alpha^3 + (y + 1/alpha) mu^2/u^2,
//   T = sum_{j=1..m} j^2/(alpha j + 1)^2 (the derivative of -S(m) in alpha).
//
// The terms are exact linear functions of mu and of alpha within a cell, so
// d' = s' - a' is exact, z' = A' d + A d', and with r = |z|
//
//   W' = dW/dc c' + 2 dW/dr^2 (z . z'):
//
// for the Huber-type weight where W < 1, W' = c'/r - c (z . z')/r^3, and
// where W = 1 (bound not reached, or a ratio that is not a number) W' = 0;
// for the biweight on r < c, dW/dc and dW/dr^2 from biweight(), and beyond
// W = W' = 0. An observation whose weight and slopes are 0 adds exactly 0
// to the sums, the Jacobian and the meat (its psi row is 0, also where its
// scores are not numbers), but its w_i still counts in wtotal and its mean
// in the range of the means.
//
// The meat of the sandwich, B = sum_i v_i g_i g_i', g_i = psi_i / w_i (the
// estimating function without its weight), is accumulated in the same pass;
// v_i = w_i^2 unless other weights are given, and then the products are
// those of psi itself, psi_ik psi_il, as crossprod(psi) forms them.
//
// Blocks and threads. The observations are cut into blocks of
// pass_block_rows(p) rows, whatever the number of threads. Each block sums its observations in
// observation order into an accumulator of its own, and the accumulators are
// added in block order, so the results are the same doubles for every number
// of threads. The threads take the blocks in turn from a ring of accumulators
// a few per thread long, or longer within a few MiB (the memory does not
// grow with n); a block waits for its slot until the block that used it
// before has been added. Only the
// calling thread asks whether the user wants to stop, between its blocks.
// The threads touch plain arrays only, never an R object.
//
// Sparse columns. A column with fewer nonzero values than half a block's rows
// (the dummy columns of a factor) is skipped in the rows where it is 0: with
// every factor of a row finite, a product with an exact 0 is a signed 0 and
// adding it changes no sum (an accumulator started at +0 is never -0), so
// the sums are the same doubles. A row where some factor or some x is not
// finite takes every column.
//
// Within a block the order of the sums is observation order. The mean components are formed
// as (x_ik t_i) mu_i with t_i = (W_i w_i) d1_i, and the dispersion component
// as d2_i (W_i w_i): for the intercept column and for the dispersion these
// are the operations of eq1eq2_ (with fac = mu) and eqalpha_, so on an
// equally spaced grid the sums agree with theirs. Observations with w_i = 0
// are left out of the sums and the Jacobian (their psi rows are 0), so that a
// count that cannot be scored at its mean (mu = 0 after underflow, say) does
// not turn the sums into a not-a-number when it carries no weight.
//
// Scratch: the accumulators of the ring and, per thread, the linear
// predictors of a block and the values of a row; the count codes and running sums of nb/sums.h and
// a table of the running sums T; without them the sums come from one loop per count (S) and from
// the closed form of T, which changes nothing but speed (S) and the last bits of the Jacobian (T).
#pragma once

#include <Rmath.h>

#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "frame/scratch.h"
#include "host/accurate_score.h"
#include "host/interrupt.h"
#include "host/lookup.h"
#include "host/weight.h"
#include "nb/scores.h"
#include "nb/sums.h"
#include "robust/huber.h"
#include "tables/terms.h"

namespace vestrano {
namespace {

struct PassInput {
  const double* x;  // n x p, column-major
  const double* y;
  const double* offset;
  const double* w;
  const double* beta;  // p
  double alpha;
  int n, p;
  NodeGrid grid;
  int weight;                  // the kind of weight: kHuberWeight or kBiweight (host/weight.h)
  const double* meat_weights;  // n, or null: the meat weights are w^2
  int threads;                 // at least 1 (no more are used than there are blocks)
  int block;                   // rows a block; 0: pass_block_rows(p) (others for testing)
  int ask_every;               // rows of the calling thread between questions whether to
                               // stop; 0: kInterruptEvery (fewer for testing)
};

// The sums are always written; psi and the n-long rows only where the
// pointers are not null (the rows all or none: mu null means none); the
// Jacobian and the meat both or neither (jacobian null: a pass of the sums
// alone, which costs O(n p) where the products cost O(n p^2), and gives the
// same sums to the last bit).
struct PassOutput {
  double* sum;       // p + 1
  double* jacobian;  // (p + 1) x (p + 1), column-major, or null
  double* meat;      // (p + 1) x (p + 1), column-major, or null with jacobian
  double* psi;       // n x (p + 1), column-major, or null
  double* mu;        // n each, or null
  double* eta;
  double* weights;
  double* a1;
  double* a2;
  double* c;
  double wsum;         // sum of w_i W_i
  double wtotal;       // sum of w_i
  double mu_range[2];  // smallest and largest mean where w_i > 0 (Inf, -Inf: none)
  int outside[4];      // alpha below, alpha above, mu below, mu above
};

enum class PassStatus { kOk, kBadSize, kBadGrid, kBadWeight, kNoScratch, kInterrupted };

// T for the count y: its loop (the same doubles as the running sums, for the
// at most kLibraryTerms terms of a count scored with them), or the
// accurate closed form (host/accurate_score.h) for a longer count.
inline double curvature_of_count(double y, const DispersionConstants& dc) {
  const int m = term_count(y);
  if (m == 0) return 0.0;
  if (m != kNotLoop && m <= kLibraryTerms) {
    double s = 0.0;
    for (int j = 1; j <= m; ++j) {
      const double q = sum_term(j, dc.alpha);
      s += q * q;
    }
    return s;
  }
  return std::isfinite(y) ? accurate_curvature(count_terms_plus_one(y), dc) : R_NaN;
}

// The running sums T(0..top) for the counts that the code table holds
// (codes 0..kTableCap); the others take the closed form.
class CurvatureSums {
 public:
  CurvatureSums(const TermCodes& tc, const DispersionConstants& dc) noexcept : dc_(dc) {
    if (!tc.stored()) return;
    const double alpha = dc.alpha;
    const int top = tc.mmax() < kTableCap ? tc.mmax() : kTableCap;
    if (!table_.reset(static_cast<std::size_t>(top) + 1)) return;
    double s = 0.0;
    table_[0] = s;
    for (int j = 1; j <= top; ++j) {
      const double q = sum_term(j, alpha);
      s += q * q;
      table_[static_cast<std::size_t>(j)] = s;
    }
    ok_ = true;
  }
  CurvatureSums(const CurvatureSums&) = delete;
  CurvatureSums& operator=(const CurvatureSums&) = delete;

  bool ok() const { return ok_; }
  double operator()(int code, double y) const {
    return code >= 0 ? table_[static_cast<std::size_t>(code)] : curvature_of_count(y, dc_);
  }

 private:
  bool ok_ = false;
  DispersionConstants dc_;
  Scratch<double> table_;
};

// The score pair of y at (mu, alpha) and its slopes, in the form that
// host/accurate_score.h chooses: the library's (S and T from sum_of() and
// curvature_of(), which are read only for counts of at most kLibraryTerms
// terms), the small-count form or the large-count form.
template <class SumOf, class CurvatureOf>
inline AccurateScore pass_score(double y, double mu, double k2, const DispersionConstants& dc,
                                SumOf sum_of, CurvatureOf curvature_of) {
  const double alpha = dc.alpha;
  switch (score_form(y, mu, alpha)) {
    case ScoreForm::kLibrary: {
      const ScoreConstants kc = score_constants(mu, alpha);
      return {score_pair(y, sum_of(), kc, alpha, k2, kScoreTol),
              library_slopes(y, curvature_of(), kc, alpha, k2)};
    }
    case ScoreForm::kSmallCount:
      return small_count_score(y, sum_of(), curvature_of(), mu, alpha, kScoreTol);
    default:
      return large_count_score(y, mu, dc, kScoreTol);
  }
}

// The weight of an observation with its centred pair h and terms t, and
// the factors of its slopes: W' = by_c c' + by_zz (z . z') (by_zz is
// 2 dW/dr^2), both 0 where the weight does not move. z is formed only where
// the slopes need it.
struct PassWeight {
  double weight;
  bool moves;  // W' may be nonzero: the slopes are to be formed
  double z1, z2, by_c, by_zz;
};

inline PassWeight pass_weight(int kind, const RobustWeight& h, const CorrectionTerms& t) {
  PassWeight pw{h.weight, false, 0.0, 0.0, 0.0, 0.0};
  const bool bi = kind == kBiweight;
  if (!bi && !(h.weight < 1.0)) return pw;
  pw.z1 = t.amat[0] * h.d1 + t.amat[2] * h.d2;
  pw.z2 = t.amat[1] * h.d1 + t.amat[3] * h.d2;
  const double r2 = pw.z1 * pw.z1 + pw.z2 * pw.z2;
  if (bi) {
    const BiweightValue b = biweight(r2, t.c);
    pw.weight = b.weight;
    pw.moves = b.weight > 0.0;
    pw.by_c = b.d_c;
    pw.by_zz = 2.0 * b.d_r2;
  } else {
    // c/r below 1: W' = c'/r - c (z . z')/r^3.
    const double ir = 1.0 / std::sqrt(r2);
    pw.moves = true;
    pw.by_c = ir;
    pw.by_zz = -(t.c * (ir * ir * ir));
  }
  return pw;
}

// The derivative of the weight along one direction, given the slopes of the
// terms (dt) and of the centred scores (dd1, dd2) along it.
inline double weight_slope(const CorrectionTerms& t, const CorrectionTerms& dt, double d1,
                           double d2, const PassWeight& pw, double dd1, double dd2) {
  const double dz1 = dt.amat[0] * d1 + dt.amat[2] * d2 + (t.amat[0] * dd1 + t.amat[2] * dd2);
  const double dz2 = dt.amat[1] * d1 + dt.amat[3] * d2 + (t.amat[1] * dd1 + t.amat[3] * dd2);
  return dt.c * pw.by_c + pw.by_zz * (pw.z1 * dz1 + pw.z2 * dz2);
}

inline bool pass_sizes_ok(const PassInput& in) { return in.n >= 0 && in.p >= 0 && in.p < 65536; }

// Rows a block. The order of the sums depends on it, so it is fixed by the
// number of columns alone, never derived from the number of threads:
// kPassBlock rows up to kPassWideColumns columns (with the dispersion), and
// beyond as many fewer (a multiple of 64, at least kPassMinBlock) as keep a
// block's products, rows x (p + 1)^2, at those of kPassBlock rows of
// kPassWideColumns columns; the rows of a wide design are then shared out
// among the threads, and adding an accumulator of 2 (p + 1)^2 doubles costs
// at most 2 / kPassMinBlock of its block's work.
constexpr int kPassBlock = 8192;
constexpr int kPassWideColumns = 32;
constexpr int kPassMinBlock = 256;

inline int pass_block_rows(int p) {
  const long long q = static_cast<long long>(p) + 1;
  if (q <= kPassWideColumns) return kPassBlock;
  const long long rows = kPassBlock * static_cast<long long>(kPassWideColumns) / q / 64 * 64;
  return rows < kPassMinBlock ? kPassMinBlock : static_cast<int>(rows);
}
// Threads at most, accumulators of the ring per thread at least, and the
// memory the ring may take beyond that.
constexpr int kPassMaxThreads = 256;
constexpr int kRingPerThread = 4;
constexpr std::size_t kRingBytes = std::size_t{4} << 20;

// One block's accumulator, a view of block_sums_len(q, products) doubles: the
// sums, the Jacobian and the meat (in a pass of the sums alone, neither) (of their mean blocks the
// upper triangles), and a tail of wsum, wtotal, the smallest and largest mean and the counts of
// means below and above the grid.
struct BlockSums {
  double* sum;
  double* jac;
  double* meat;
  double* tail;
};
constexpr int kTail = 6;

// The products' share of an accumulator: q^2 doubles each of the Jacobian
// and the meat, none in a pass of the sums alone.
inline std::ptrdiff_t block_products(std::ptrdiff_t q, bool products) {
  return products ? q * q : 0;
}

inline std::size_t block_sums_len(std::ptrdiff_t q, bool products) {
  return static_cast<std::size_t>(q + 2 * block_products(q, products) + kTail);
}

inline BlockSums block_sums(double* a, std::ptrdiff_t q, bool products) {
  const std::ptrdiff_t qq = block_products(q, products);
  return {a, products ? a + q : nullptr, products ? a + q + qq : nullptr, a + q + 2 * qq};
}

inline void clear_block_sums(const BlockSums& s, std::ptrdiff_t q, bool products) {
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(block_sums_len(q, products));
  for (std::ptrdiff_t k = 0; k < len; ++k) s.sum[k] = 0.0;
  s.tail[2] = HUGE_VAL;
  s.tail[3] = -HUGE_VAL;
}

// Scratch of one thread: the linear predictors of a block; for one row the
// columns it visits, their values of x and the factors that multiply them
// (in a block whose rows visit every column, for kChunkRows rows, row r's at
// r p, whose products are added to the Jacobian and the meat together:
// add_chunk()); which columns of the block are sparse, its dense columns,
// the columns 0..p-1; the sparse columns' nonzero places row by row (row
// i's columns, in increasing order, at listed[i * kListedPerRow +
// 0..row_start[i])).
struct RowWork {
  double* eta;  // a block
  double* xv;   // kChunkRows p each
  double* pk;   // p
  double* bk;   // kChunkRows p each
  double* ma;
  double* mb;
  double* listed_x;  // kListedPerRow a row: the values at the listed places
  int* cols;         // p each
  int* all;
  int* sparse;
  int* dense;
  int* row_start;  // a block: the count of row i's places
  int* listed;     // kListedPerRow a row
};

// Rows whose products go into the Jacobian and the meat in one sweep over
// their columns: the columns stay in the cache for all of them.
constexpr int kChunkRows = 8;
// Per column, beside eta and listed_x: pk, and xv, bk, ma and mb a chunk row.
constexpr std::size_t kRowWorkDoubles = 1 + 4 * kChunkRows;
constexpr std::size_t kRowWorkInts = 4;  // per column
constexpr int kListedPerRow = 4;

inline std::size_t row_work_ints(std::size_t p, int block) {
  return kRowWorkInts * p + static_cast<std::size_t>(block) * (1 + kListedPerRow);
}

inline RowWork row_work(double* d, int* iw, int p, int block) {
  const std::ptrdiff_t pp = p;
  double* r = d + static_cast<std::ptrdiff_t>(block) * (1 + kListedPerRow);
  int* blk = iw + 4 * pp;
  const std::ptrdiff_t cp = kChunkRows * pp;
  RowWork w{d,          r,  r + cp,  r + cp + pp, r + 2 * cp + pp, r + 3 * cp + pp,
            d + block,  iw, iw + pp, iw + 2 * pp, iw + 3 * pp,     blk,
            blk + block};
  for (int k = 0; k < p; ++k) w.all[k] = k;
  return w;
}

// The nonzero values of v[0..len), not a number counted: four counts
// side by side, so that no comparison waits for the one before.
inline std::ptrdiff_t count_nonzero(const double* v, std::ptrdiff_t len) {
  std::ptrdiff_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  std::ptrdiff_t i = 0;
  for (; i + 4 <= len; i += 4) {
    c0 += v[i] != 0.0;
    c1 += v[i + 1] != 0.0;
    c2 += v[i + 2] != 0.0;
    c3 += v[i + 3] != 0.0;
  }
  for (; i < len; ++i) c0 += v[i] != 0.0;
  return (c0 + c1) + (c2 + c3);
}

// How a block's rows find their columns: every column; the dense ones
// merged with the row's listed sparse ones; or each sparse column looked at
// in the row (when some row has more places than the list holds).
enum class RowColumns { kAll, kListed, kScanned };

struct BlockColumns {
  RowColumns how;
  int ndense;
};

// Scratch shared out among the threads: each share starts on a 128-byte
// boundary and fills whole 128-byte pieces, so that no two threads write to
// the same cache line (or to the pair of lines fetched together).
constexpr std::size_t kShareAlign = 128;

template <class T>
inline std::size_t padded(std::size_t n) {
  const std::size_t k = kShareAlign / sizeof(T);
  return (n + k - 1) / k * k;
}

template <class T>
inline T* aligned_start(T* p) {
  const std::size_t a = reinterpret_cast<std::uintptr_t>(p) % kShareAlign;
  return a == 0 ? p : p + (kShareAlign - a) / sizeof(T);
}

// What every block reads: the input and the pieces worked out once a pass.
struct PassShared {
  const PassInput& in;
  const PassOutput& out;
  const PassLookup& lookup;
  const TermCodes& counts;
  const CountSums& sums;
  const CurvatureSums& curv;
  const DispersionConstants& dc;
  bool tabled;
  double k2;
  bool rows;
  bool products;  // the Jacobian and the meat, or the sums alone
  int block;
};

// The products of the rows in chunk slots 0..filled-1 added to the mean
// blocks of the Jacobian and the meat: for each column, the rows in order,
// so that every element gets its terms in observation order, as one row at
// a time would add them.
inline void add_chunk(const BlockSums& bs, const RowWork& wk, int filled, int p) {
  const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(p) + 1;
  const std::ptrdiff_t pp = p;
  for (int a = 0; a < p; ++a) {
    double* __restrict col = bs.jac + a * q;
    double* __restrict mcol = bs.meat + a * q;
    for (int r = 0; r < filled; ++r) {
      const double bk = wk.bk[r * pp + a];
      const double mk = wk.ma[r * pp + a];
      const double* __restrict xv = wk.xv + r * pp;
      const double* __restrict mb = wk.mb + r * pp;
      for (int b = 0; b <= a; ++b) {
        col[b] += bk * xv[b];
        mcol[b] += mk * mb[b];
      }
    }
  }
}

// The terms of observation i (linear predictor eta_i) added to a block's
// sums. In a block whose rows visit every column, the row's factors go to
// chunk slot `slot` and its products wait for add_chunk(): the return value
// says whether they do.
inline bool observe(const PassShared& sh, int i, double eta_i, const BlockSums& bs,
                    const RowWork& wk, const BlockColumns& bc, std::ptrdiff_t r, int slot) {
  const PassInput& in = sh.in;
  const PassOutput& out = sh.out;
  const PassLookup& lookup = sh.lookup;
  const TermCodes& counts = sh.counts;
  const CountSums& sums = sh.sums;
  const CurvatureSums& curv = sh.curv;
  const bool tabled = sh.tabled;
  const double k2 = sh.k2;
  const double alpha = in.alpha;
  const int p = in.p;
  const std::ptrdiff_t nn = in.n;
  const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(p) + 1;
  double* J = bs.jac;

  const double y = in.y[i];
  const double mu = std::exp(eta_i);
  if (sh.rows) out.mu[i] = mu;
  const PassLookup::Point lk = lookup.at(mu);
  if (lk.side < 0) ++bs.tail[4];
  if (lk.side > 0) ++bs.tail[5];
  const CorrectionTerms& t = lk.at;
  if (sh.rows) {
    out.a1[i] = t.avec[0];
    out.a2[i] = t.avec[1];
    out.c[i] = t.c;
  }

  const DispersionConstants& dc = sh.dc;
  const int code = counts.stored() ? counts.code(i) : kNotLoop;
  const AccurateScore sc = pass_score(
      y, mu, k2, dc, [&] { return tabled ? sums(code) : counts.own_sum(i, alpha); },
      [&] { return tabled ? curv(code, y) : curvature_of_count(y, dc); });
  const ScorePair& s = sc.s;
  const RobustWeight h = huber_weight(s, t);
  const PassWeight pw = pass_weight(in.weight, h, t);
  const double W = pw.weight;
  if (sh.rows) out.weights[i] = W;

  auto no_psi = [&] {
    if (out.psi != nullptr)
      for (std::ptrdiff_t k = 0; k < q; ++k) out.psi[i + k * nn] = 0.0;
  };
  const double wi = in.w[i];
  if (wi == 0.0) {
    no_psi();
    return false;
  }
  const double ww = W * wi;
  bs.tail[0] += ww;
  bs.tail[1] += wi;
  if (mu < bs.tail[2]) bs.tail[2] = mu;
  if (mu > bs.tail[3]) bs.tail[3] = mu;
  if (W == 0.0 && !pw.moves) {
    no_psi();
    return false;
  }
  const double tb = ww * h.d1;
  const double psi_a = h.d2 * ww;
  const double* xi = in.x + i;
  auto put_psi = [&] {
    if (out.psi == nullptr) return;
    for (int k = 0; k < p; ++k) {
      const std::ptrdiff_t kk = k;
      out.psi[i + kk * nn] = (xi[kk * nn] * tb) * mu;
    }
    out.psi[i + p * nn] = psi_a;
  };
  if (!sh.products) {
    // The same terms in the same order as below; a column skipped there
    // where it is 0 adds a signed 0 here, which changes no sum.
    for (int k = 0; k < p; ++k) bs.sum[k] += (xi[static_cast<std::ptrdiff_t>(k) * nn] * tb) * mu;
    bs.sum[p] += psi_a;
    put_psi();
    return false;
  }

  // Derivatives of g1 = W d1 and g2 = W d2 along mu and alpha.
  const ScoreSlopes& sl = sc.d;
  const CellSlopes& cs = *lk.slopes;
  const double dd1_mu = sl.s1_mu - slope_mu(cs, 5);
  const double dd2_mu = sl.s2_mu - slope_mu(cs, 6);
  const double dd1_a = sl.s1_alpha - slope_alpha(cs, 5, mu);
  const double dd2_a = sl.s2_alpha - slope_alpha(cs, 6, mu);
  double W_mu = 0.0;
  double W_a = 0.0;
  if (pw.moves) {
    CorrectionTerms tmu, ta;
    slope_terms(cs, mu, &tmu, &ta);
    W_mu = weight_slope(t, tmu, h.d1, h.d2, pw, dd1_mu, dd2_mu);
    W_a = weight_slope(t, ta, h.d1, h.d2, pw, dd1_a, dd2_a);
  }
  const double g1_mu = W_mu * h.d1 + W * dd1_mu;
  const double g2_mu = W_mu * h.d2 + W * dd2_mu;
  const double g1_a = W_a * h.d1 + W * dd1_a;
  const double g2_a = W_a * h.d2 + W * dd2_a;
  // d(w W d1 mu)/dmu = w (mu g1_mu + W d1), then times mu x for beta.
  const double qbb = wi * mu * (mu * g1_mu + W * h.d1);
  const double qab = wi * mu * g2_mu;
  const double qba = wi * mu * g1_a;
  const double qaa = wi * g2_a;

  // The factors of the meat: psi and psi, or v g and g.
  const double* mw = in.meat_weights;
  const double v = mw != nullptr ? mw[i] : 1.0;
  const double tg = mw != nullptr ? W * h.d1 : tb;
  const double ga = mw != nullptr ? h.d2 * W : psi_a;
  const double va = mw != nullptr ? v * ga : psi_a;

  // The columns of the row: every one, or those where a sparse column is not
  // 0, as long as every product with a skipped 0 would be a signed 0.
  int m = p;
  const int* cols = wk.all;
  const bool chunked = bc.how == RowColumns::kAll;
  const std::ptrdiff_t at = chunked ? slot * static_cast<std::ptrdiff_t>(p) : 0;
  double* const xv = wk.xv + at;
  double* const bkv = wk.bk + at;
  double* const mav = wk.ma + at;
  double* const mbv = wk.mb + at;
  bool have_x = false;  // xv holds the row's values of the columns
  if (bc.how == RowColumns::kListed) {
    const int* d = wk.dense;
    const int* de = d + bc.ndense;
    const int* l = wk.listed + r * kListedPerRow;
    const int* le = l + wk.row_start[r];
    const double* lx = wk.listed_x + r * kListedPerRow;
    m = 0;
    // The listed values were kept when they were placed: the row's sparse
    // values are not read from the design again.
    auto take_dense = [&] {
      xv[m] = xi[static_cast<std::ptrdiff_t>(*d) * nn];
      wk.cols[m++] = *d++;
    };
    auto take_listed = [&] {
      xv[m] = *lx++;
      wk.cols[m++] = *l++;
    };
    while (d != de && l != le) *d < *l ? take_dense() : take_listed();
    while (d != de) take_dense();
    while (l != le) take_listed();
    cols = wk.cols;
    have_x = true;
  } else if (bc.how == RowColumns::kScanned) {
    m = 0;
    for (int k = 0; k < p; ++k) {
      wk.cols[m] = k;
      m += wk.sparse[k] == 0 || xi[static_cast<std::ptrdiff_t>(k) * nn] != 0.0;
    }
    cols = wk.cols;
  }
  for (;;) {
    // x - x is 0 for a finite x and not a number otherwise.
    double check = (tb - tb) + (mu - mu) + (qbb - qbb) + (qab - qab) + (qba - qba) + (tg - tg) +
                   (v - v) + (va - va);
    for (int a = 0; a < m; ++a) {
      const double xk = have_x ? xv[a] : xi[static_cast<std::ptrdiff_t>(cols[a]) * nn];
      const double g = (xk * tg) * mu;
      xv[a] = xk;
      wk.pk[a] = (xk * tb) * mu;
      bkv[a] = qbb * xk;
      mbv[a] = g;
      mav[a] = mw != nullptr ? v * g : g;
      check += (xk - xk) + (bkv[a] - bkv[a]) + (mav[a] - mav[a]) + (g - g);
    }
    if (m == p || check == 0.0) break;
    m = p;
    cols = wk.all;
    have_x = false;
  }

  double* M = bs.meat;
  for (int a = 0; a < m; ++a) {
    const std::ptrdiff_t k = cols[a];
    bs.sum[k] += wk.pk[a];
    if (!chunked) {
      const double bk = bkv[a];
      const double mk = mav[a];
      double* col = J + k * q;  // column k, its rows up to k
      double* mcol = M + k * q;
      for (int b = 0; b <= a; ++b) {
        col[cols[b]] += bk * xv[b];
        mcol[cols[b]] += mk * mbv[b];
      }
    }
    J[p + k * q] += qab * xv[a];  // row alpha, column k
    J[k + p * q] += qba * xv[a];  // row k, column alpha
    M[k + p * q] += va * mbv[a];
  }
  bs.sum[p] += psi_a;
  J[p + p * q] += qaa;
  M[p + p * q] += va * ga;
  put_psi();
  return chunked;
}

// Block b into its accumulator: the linear predictors a column of x at a
// time (contiguous reads), counting the nonzero values of each column on the
// way; the nonzero places of the sparse columns; then the observations in
// order.
inline void pass_block(const PassShared& sh, std::ptrdiff_t b, const BlockSums& bs,
                       const RowWork& wk) {
  const PassInput& in = sh.in;
  const int p = in.p;
  const std::ptrdiff_t nn = in.n;
  const std::ptrdiff_t start = b * sh.block;
  const std::ptrdiff_t len = nn - start < sh.block ? nn - start : sh.block;
  clear_block_sums(bs, static_cast<std::ptrdiff_t>(p) + 1, sh.products);
  double* eta = sh.rows ? sh.out.eta + start : wk.eta;
  for (std::ptrdiff_t i = 0; i < len; ++i) eta[i] = 0.0;
  BlockColumns bc{RowColumns::kAll, 0};
  // Each column once from memory: its share of the linear predictors, its
  // nonzero count and, when it is sparse, its nonzero places, while the
  // column's rows of the block are in the cache.
  for (std::ptrdiff_t i = 0; i < len; ++i) wk.row_start[i] = 0;
  bool overflow = false;
  for (int k = 0; k < p; ++k) {
    const double* xk = in.x + static_cast<std::ptrdiff_t>(k) * nn + start;
    const double bk = in.beta[k];
    for (std::ptrdiff_t i = 0; i < len; ++i) eta[i] += xk[i] * bk;
    const std::ptrdiff_t nonzero = count_nonzero(xk, len);
    wk.sparse[k] = 2 * nonzero < len;
    if (wk.sparse[k] == 0) {
      wk.dense[bc.ndense++] = k;
      continue;
    }
    bc.how = RowColumns::kListed;
    // Up to kListedPerRow places a row; a block with a row of more is scanned.
    int* const count = wk.row_start;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
      if (xk[i] == 0.0) continue;
      const int c = count[i];
      if (c < kListedPerRow) {
        wk.listed[i * kListedPerRow + c] = k;
        wk.listed_x[i * kListedPerRow + c] = xk[i];
      }
      count[i] = c + 1;
      overflow = overflow || c >= kListedPerRow;
    }
  }
  for (std::ptrdiff_t i = 0; i < len; ++i) eta[i] += in.offset[start + i];
  if (overflow) bc.how = RowColumns::kScanned;
  int filled = 0;
  for (std::ptrdiff_t i = 0; i < len; ++i) {
    if (!observe(sh, static_cast<int>(start + i), eta[i], bs, wk, bc, i, filled)) continue;
    if (++filled == kChunkRows) {
      add_chunk(bs, wk, filled, p);
      filled = 0;
    }
  }
  if (filled > 0) add_chunk(bs, wk, filled, p);
}

// The pass. interrupted(ctx) is asked by the calling thread after every
// kInterruptEvery rows of its blocks (in whole blocks, at least one; may be
// null); a true answer ends the pass
// with kInterrupted once every thread has finished its block, outputs partly
// written.
inline PassStatus fit_pass(const PassInput& in, PassOutput& out, bool (*interrupted)(void*),
                           void* ctx) noexcept {
  if (!pass_sizes_ok(in)) return PassStatus::kBadSize;
  const NodeGrid& g = in.grid;
  if (!node_grid_ok(g)) return PassStatus::kBadGrid;
  if (!weight_kind_ok(in.weight)) return PassStatus::kBadWeight;
  const int n = in.n;
  const int p = in.p;
  const std::ptrdiff_t nn = n;
  const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(p) + 1;
  const double alpha = in.alpha;

  const bool products = out.jacobian != nullptr;
  if (products != (out.meat != nullptr)) return PassStatus::kBadSize;
  const std::ptrdiff_t qq = block_products(q, products);
  for (std::ptrdiff_t k = 0; k < q; ++k) out.sum[k] = 0.0;
  for (std::ptrdiff_t k = 0; k < qq; ++k) out.jacobian[k] = 0.0;
  for (std::ptrdiff_t k = 0; k < qq; ++k) out.meat[k] = 0.0;
  for (int k = 0; k < 4; ++k) out.outside[k] = 0;
  out.wsum = 0.0;
  out.wtotal = 0.0;
  out.mu_range[0] = HUGE_VAL;
  out.mu_range[1] = -HUGE_VAL;
  const bool rows = out.mu != nullptr;

  // The dispersion is the same for every observation: one search, and the
  // slopes of every mean cell once.
  const PassLookup lookup(g, alpha);
  if (!lookup.ok()) return PassStatus::kNoScratch;
  const AxisCell ac = lookup.alpha_cell();
  if (ac.side < 0) out.outside[0] = n;
  if (ac.side > 0) out.outside[1] = n;

  const TermCodes counts(in.y, n, kLibraryTerms);
  const DispersionConstants dc = dispersion_constants(alpha);
  const CountSums sums(counts, alpha);
  const CurvatureSums curv(counts, dc);
  const bool tabled = sums.ok() && curv.ok();
  const double k2 = inverse_dispersion(alpha);

  const int block = in.block > 0 ? in.block : pass_block_rows(p);
  const std::ptrdiff_t nblocks = (nn + block - 1) / block;
  const int ask_rows = in.ask_every > 0 ? in.ask_every : kInterruptEvery;
  const int per_check = ask_rows / block > 0 ? ask_rows / block : 1;
  std::ptrdiff_t want = in.threads < 1 ? 1 : in.threads;
  if (want > kPassMaxThreads) want = kPassMaxThreads;
  if (want > nblocks) want = nblocks > 0 ? nblocks : 1;
  const int nthreads = static_cast<int>(want);
  const std::size_t alen = padded<double>(block_sums_len(q, products));
  // At least kRingPerThread accumulators a thread, and as many more as
  // kRingBytes hold: a thread that the system sets aside for a while then
  // holds up the others only once they are that many blocks ahead.
  std::ptrdiff_t nslots = want * kRingPerThread;
  const std::ptrdiff_t fit = static_cast<std::ptrdiff_t>(kRingBytes / (alen * sizeof(double)));
  if (nslots < fit) nslots = fit;
  if (nslots > nblocks) nslots = nblocks > 0 ? nblocks : 1;
  const std::size_t pp = static_cast<std::size_t>(p);
  const std::size_t per_thread =
      padded<double>(static_cast<std::size_t>(block) * (1 + kListedPerRow) + kRowWorkDoubles * pp);
  const std::size_t per_thread_ints = padded<int>(row_work_ints(pp, block));
  const std::size_t slack = kShareAlign / sizeof(int);
  Scratch<double> ring_s, dwork_s;
  Scratch<int> iwork_s;
  Scratch<unsigned char> done;
  Scratch<RowWork> works;
  if (!ring_s.reset(static_cast<std::size_t>(nslots) * alen + slack) ||
      !done.reset_zeroed(static_cast<std::size_t>(nslots)) ||
      !dwork_s.reset(static_cast<std::size_t>(nthreads) * per_thread + slack) ||
      !iwork_s.reset(static_cast<std::size_t>(nthreads) * per_thread_ints + slack) ||
      !works.reset(static_cast<std::size_t>(nthreads)))
    return PassStatus::kNoScratch;
  double* const ring = aligned_start(ring_s.data());
  double* const dwork = aligned_start(dwork_s.data());
  int* const iwork = aligned_start(iwork_s.data());
  for (int t = 0; t < nthreads; ++t)
    works[static_cast<std::size_t>(t)] =
        row_work(dwork + static_cast<std::size_t>(t) * per_thread,
                 iwork + static_cast<std::size_t>(t) * per_thread_ints, p, block);

  const PassShared sh{in, out, lookup, counts, sums, curv, dc, tabled, k2, rows, products, block};
  double tail[kTail] = {0.0, 0.0, HUGE_VAL, -HUGE_VAL, 0.0, 0.0};
  // The accumulator of the next block to add, in block order.
  auto fold = [&](const BlockSums& s) {
    for (std::ptrdiff_t k = 0; k < q; ++k) out.sum[k] += s.sum[k];
    for (std::ptrdiff_t k = 0; k < qq; ++k) out.jacobian[k] += s.jac[k];
    for (std::ptrdiff_t k = 0; k < qq; ++k) out.meat[k] += s.meat[k];
    tail[0] += s.tail[0];
    tail[1] += s.tail[1];
    if (s.tail[2] < tail[2]) tail[2] = s.tail[2];
    if (s.tail[3] > tail[3]) tail[3] = s.tail[3];
    tail[4] += s.tail[4];
    tail[5] += s.tail[5];
  };

  // Under the lock: the next block to take, the blocks added so far, and
  // whether to stop. A block takes slot b % nslots once block b - nslots
  // has been added; the thread that completes the run of finished blocks
  // adds them.
  std::mutex lock;
  std::condition_variable freed;
  std::ptrdiff_t next = 0;
  std::ptrdiff_t folded = 0;
  bool stop = false;
  auto slot = [&](std::ptrdiff_t b) {
    return block_sums(ring + static_cast<std::size_t>(b % nslots) * alen, q, products);
  };
  auto work = [&](int t, bool caller) {
    const RowWork& wk = works[static_cast<std::size_t>(t)];
    int since_check = 0;
    for (;;) {
      std::ptrdiff_t b;
      {
        std::unique_lock<std::mutex> held(lock);
        while (!stop && next < nblocks && next - folded >= nslots) freed.wait(held);
        if (stop || next >= nblocks) return;
        b = next++;
      }
      pass_block(sh, b, slot(b), wk);
      {
        std::lock_guard<std::mutex> held(lock);
        done[static_cast<std::size_t>(b % nslots)] = 1;
        while (folded < next && done[static_cast<std::size_t>(folded % nslots)] != 0) {
          fold(slot(folded));
          done[static_cast<std::size_t>(folded % nslots)] = 0;
          ++folded;
        }
      }
      freed.notify_all();
      if (caller && interrupted != nullptr && ++since_check == per_check) {
        since_check = 0;
        if (interrupted(ctx)) {
          {
            std::lock_guard<std::mutex> held(lock);
            stop = true;
          }
          freed.notify_all();
          return;
        }
      }
    }
  };
  // A thread that cannot be started leaves its blocks to the others.
  std::thread pool[kPassMaxThreads];
  int started = 0;
  for (int t = 1; t < nthreads; ++t) {
    try {
      pool[t] = std::thread(work, t, false);
    } catch (...) {
      break;
    }
    started = t;
  }
  work(0, true);
  for (int t = 1; t <= started; ++t) pool[t].join();
  if (stop) return PassStatus::kInterrupted;

  // The mean block of the Jacobian and the meat are symmetric: only their
  // upper triangles were accumulated (of the meat, with its last column).
  double* J = out.jacobian;
  double* M = out.meat;
  for (std::ptrdiff_t k = 0; k < (products ? q : 0); ++k)
    for (std::ptrdiff_t l = 0; l < k; ++l) {
      if (k < p) J[k + l * q] = J[l + k * q];
      M[k + l * q] = M[l + k * q];
    }
  out.wsum = tail[0];
  out.wtotal = tail[1];
  out.mu_range[0] = tail[2];
  out.mu_range[1] = tail[3];
  out.outside[2] = static_cast<int>(tail[4]);
  out.outside[3] = static_cast<int>(tail[5]);
  return PassStatus::kOk;
}

}  // namespace
}  // namespace vestrano
