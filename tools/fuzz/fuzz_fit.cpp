// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The fitting pass of the host (src/host/fit_pass.h, behind robust_nb_pass()
// in R), driven through its plain C++ core: dispersions 0 and tiny among the
// others, huge counts (1e8, 1e9) among the rest, designs of 0 to 6 columns (now and
// then up to 40) and any
// number of rows (none, one, a few hundred; negative counts and too many
// columns as sizes), values of every kind in x, y, offset, weights and beta
// (huge, infinite, not a number), and axes that are equally spaced,
// geometric, repeated, unordered or anything.
//
// The pass runs on 1 to 4 threads, with
// blocks of the default size or of a few rows (so that a few hundred rows make many blocks and the
// ring of accumulators wraps), with the n-long rows or without them, with meat weights or the
// default, with the Huber-type weight or the biweight (now and then a code of neither, which is
// refused).
//
// Checked: bad sizes and axes that are not finite and strictly increasing
// are refused (and nothing is written); otherwise every output is written in
// full and never past its end, the rows only when asked for, the outside
// counts follow the comparisons that define them, a weight is never a
// not-a-number and never above 1 (a biweight never below 0, and a row of
// biweight 0 has a zero psi row), the mean block of the Jacobian and the
// meat are symmetric, each sum is the block-order sum of the
// observation-order sums of its psi column within each block (over the
// observations with a non-zero weight), and so is each entry of the meat
// (products of psi columns) without meat weights, the psi rows of zero
// weights are 0, and a pass with another number of threads, without psi or
// without the rows, or of the sums alone (which writes no Jacobian and no
// meat) gives the same doubles. An interrupt after a few checks
// ends the pass (or it ends first) without a leak. With one scratch request
// failing: the same sums, psi and per-observation values (the Jacobian may
// differ in its last bits: the closed form of the curvature sums stands in
// for the running sums), or the pass's refusal for want of memory, and no
// leak.
#include "frame/export.h"
#include "harness.h"
#include "host/fit_pass.h"

namespace {

using fuzz::Buf;
using fuzz::Draw;

// Strictly increasing finite nodes, at least two: the condition of the pass.
bool nodes_ok(const Buf<double>& v, int n) {
  if (n < 2) return false;
  for (int k = 0; k < n; ++k) {
    if (!std::isfinite(v[static_cast<std::size_t>(k)])) return false;
    if (k > 0 && !(v[static_cast<std::size_t>(k)] > v[static_cast<std::size_t>(k - 1)]))
      return false;
  }
  return true;
}

// Geometric nodes from lo > 0 with ratio r > 1 (the shape of a log-spaced
// mean axis), or an increasing random walk.
void increasing_nodes(Draw& d, Buf<double>& v) {
  const bool geometric = d.coin();
  double x = geometric ? d.uniform(1e-3, 2.0) : d.uniform(-5.0, 5.0);
  const double r = d.uniform(1.01, 4.0);
  for (std::size_t k = 0; k < v.size(); ++k) {
    v[k] = x;
    x = geometric ? x * r : x + d.uniform(1e-6, 5.0);
  }
}

struct Outputs {
  Buf<double> sum, jac, meat, psi, mu, eta, weights, a1, a2, c;
  Outputs(long long n, long long q, bool with_psi)
      : sum(q, "sum"),
        jac(q * q, "jacobian"),
        meat(q * q, "meat"),
        psi(with_psi ? n * q : 0, "psi"),
        mu(n, "mu"),
        eta(n, "eta"),
        weights(n, "weights"),
        a1(n, "a1"),
        a2(n, "a2"),
        c(n, "c") {}
  vestrano::PassOutput view(bool with_psi, bool with_rows) {
    vestrano::PassOutput o{};
    o.sum = sum.data();
    o.jacobian = jac.data();
    o.meat = meat.data();
    o.psi = with_psi ? psi.data() : nullptr;
    if (with_rows) {
      o.mu = mu.data();
      o.eta = eta.data();
      o.weights = weights.data();
      o.a1 = a1.data();
      o.a2 = a2.data();
      o.c = c.data();
    }
    o.wsum = o.wtotal = o.mu_range[0] = o.mu_range[1] = -1.0;
    for (int& k : o.outside) k = -1;
    return o;
  }
  bool rows_untouched() const {
    return mu.all_untouched() && eta.all_untouched() && weights.all_untouched() &&
           a1.all_untouched() && a2.all_untouched() && c.all_untouched();
  }
  bool untouched() const {
    return sum.all_untouched() && jac.all_untouched() && meat.all_untouched() &&
           psi.all_untouched() && rows_untouched();
  }
};

// Asks to stop at its k-th question.
struct StopAt {
  int k;
  int asked;
};
bool stop_at(void* ctx) {
  StopAt* s = static_cast<StopAt*>(ctx);
  return ++s->asked >= s->k;
}

// The same double, or both not a number: the payload a sum of several
// not-a-numbers keeps depends on the order of the operands, which the
// compiler may swap.
bool same_value(double a, double b) { return fuzz::same(a, b) || (std::isnan(a) && std::isnan(b)); }

bool same_buf(const Buf<double>& a, const Buf<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!fuzz::same(a[i], b[i])) return false;
  return true;
}

// The same values, any not-a-number matching any other (see same_value()).
bool same_values(const Buf<double>& a, const Buf<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_value(a[i], b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  using vestrano::PassInput;
  using vestrano::PassStatus;
  Draw d(data, size);
  const int nna = d.nodes();
  const int nnm = d.nodes();
  GridArgs g(d, nna, nnm);
  if (nna > 0 && d.coin()) increasing_nodes(d, g.agrid);
  if (nnm > 0 && d.coin()) increasing_nodes(d, g.mgrid);
  const int n = d.choice(8) == 0 ? d.integer(0, 1) : d.size(300);
  int p = d.choice(8) == 0 ? d.integer(7, 40) : d.integer(0, 6);
  if (d.choice(16) == 0) p = d.coin() ? -1 - d.integer(0, 5) : 65536 + d.integer(0, 9);
  const bool sizes_ok = n >= 0 && p >= 0 && p < 65536;
  const long long nn = sizes_ok ? n : 0;
  const long long pp = sizes_ok ? p : 0;
  const long long q = pp + 1;

  Buf<double> x(nn * pp, "x"), y(nn, "y"), offset(nn, "offset"), w(nn, "w"), beta(pp, "beta");
  for (std::size_t k = 0; k < beta.size(); ++k)
    beta[k] = d.choice(8) == 0 ? d.real() : d.uniform(-2.0, 2.0);
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = d.count(kBeyondTableTerms);
    offset[i] = d.choice(6) == 0 ? d.real() : d.uniform(-1.0, 1.0);
    w[i] = d.coin() ? 1.0 : (d.coin() ? 0.0 : d.real());
  }
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = d.choice(4) == 0 ? d.real() : d.uniform(-1, 1);
  // The Poisson boundary and tiny dispersions, now and then.
  const double tiny[] = {0.0, 1e-300, 1e-12, 1e-8, 1e-4};
  const double alpha = d.choice(5) == 0 ? tiny[d.choice(5)]
                       : d.coin() && g.agrid.size() > 0
                           ? draw_coordinate(d, g.agrid[0], g.agrid[g.agrid.size() - 1], g.agrid)
                           : d.dispersion();
  // A huge count, now and then (the digamma form: no loop over its terms).
  if (y.size() > 0 && d.choice(4) == 0)
    y[static_cast<std::size_t>(d.integer(0, static_cast<int>(y.size()) - 1))] =
        d.coin() ? 1e9 : 1e8 + 7;
  const bool want_psi = d.coin();
  const bool want_rows = d.choice(4) != 0;
  // Meat weights: none (w^2), or non-negative values of any size.
  Buf<double> mw(d.coin() ? nn : 0, "meat_weights");
  for (std::size_t i = 0; i < mw.size(); ++i) mw[i] = d.coin() ? d.uniform(0.0, 3.0) : d.real();
  const bool with_mw = mw.size() > 0 || (nn == 0 && d.coin());
  const int threads = d.integer(1, 4);
  const int block = d.coin() ? 0 : d.integer(1, 40);
  const int weight = d.choice(16) == 0 ? (d.coin() ? -1 - d.integer(0, 3) : 2 + d.integer(0, 3))
                                       : d.integer(vestrano::kHuberWeight, vestrano::kBiweight);
  const bool biweight = weight == vestrano::kBiweight;

  vestrano::PassInput in{x.data(),
                         y.data(),
                         offset.data(),
                         w.data(),
                         beta.data(),
                         alpha,
                         n,
                         p,
                         {g.agrid.data(),
                          nna,
                          g.mgrid.data(),
                          nnm,
                          {{g.tc.data(), g.tm11.data(), g.tm12.data(), g.tm21.data(), g.tm22.data(),
                            g.tv1.data(), g.tv2.data()}}},
                         weight,
                         with_mw ? mw.data() : nullptr,
                         threads,
                         block,
                         d.coin() ? 0 : d.integer(1, 100)};
  Outputs o(nn, q, want_psi);
  vestrano::PassOutput out = o.view(want_psi, want_rows);
  reset();
  const PassStatus st = vestrano::fit_pass(in, out, nullptr, nullptr);
  const long requests = host.nrequest;
  FUZZ_CHECK(host.nmsg == 0 && !host.exited, "the pass prints nothing and never exits");

  if (!sizes_ok) {
    FUZZ_CHECK(st == PassStatus::kBadSize, "bad sizes are refused");
    FUZZ_CHECK(o.untouched(), "and nothing is written");
    return 0;
  }
  const bool grid_ok = nodes_ok(g.agrid, nna) && nodes_ok(g.mgrid, nnm);
  if (!grid_ok) {
    FUZZ_CHECK(st == PassStatus::kBadGrid, "axes that are not strictly increasing are refused");
    FUZZ_CHECK(o.untouched(), "and nothing is written");
    return 0;
  }
  if (!vestrano::weight_kind_ok(weight)) {
    FUZZ_CHECK(st == PassStatus::kBadWeight, "a code of no kind of weight is refused");
    FUZZ_CHECK(o.untouched(), "and nothing is written");
    return 0;
  }
  FUZZ_CHECK(st == PassStatus::kOk || st == PassStatus::kNoScratch, "usable input is evaluated");
  if (st != PassStatus::kOk) return 0;

  // Every output written, the rows only when asked for.
  bool written = true;
  for (const Buf<double>* b : {&o.sum, &o.jac, &o.meat, &o.psi})
    for (std::size_t i = 0; i < b->size(); ++i) written = written && !b->untouched(i);
  if (want_rows) {
    for (const Buf<double>* b : {&o.mu, &o.eta, &o.weights, &o.a1, &o.a2, &o.c})
      for (std::size_t i = 0; i < b->size(); ++i) written = written && !b->untouched(i);
  } else {
    FUZZ_CHECK(o.rows_untouched(), "no rows unless asked for");
  }
  FUZZ_CHECK(written, "every output is written");

  // The outside counts.
  const double a_lo = g.agrid[0];
  const double a_hi = g.agrid[static_cast<std::size_t>(nna - 1)];
  const double m_lo = g.mgrid[0];
  const double m_hi = g.mgrid[static_cast<std::size_t>(nnm - 1)];
  const int a_below = (alpha < a_lo || std::isnan(alpha)) ? n : 0;
  const int a_above = alpha > a_hi ? n : 0;
  FUZZ_CHECK(out.outside[0] == a_below && out.outside[1] == a_above, "dispersion outside");
  if (want_rows) {
    int m_below = 0, m_above = 0;
    for (std::size_t i = 0; i < o.mu.size(); ++i) {
      if (o.mu[i] < m_lo || std::isnan(o.mu[i])) ++m_below;
      if (o.mu[i] > m_hi) ++m_above;
    }
    FUZZ_CHECK(out.outside[2] == m_below && out.outside[3] == m_above, "means outside");
    for (std::size_t i = 0; i < o.weights.size(); ++i)
      FUZZ_CHECK(
          !std::isnan(o.weights[i]) && o.weights[i] <= 1.0 && (!biweight || o.weights[i] >= 0.0),
          "a weight is at most 1, a biweight at least 0");
    // The range of the means and the sums of the weights over w > 0.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::size_t i = 0; i < o.mu.size(); ++i) {
      if (w[i] == 0.0) continue;
      if (o.mu[i] < lo) lo = o.mu[i];
      if (o.mu[i] > hi) hi = o.mu[i];
    }
    FUZZ_CHECK(same(lo, out.mu_range[0]) && same(hi, out.mu_range[1]), "the range of the means");
  }
  for (long long k = 0; k < q; ++k)
    for (long long l = 0; l < k; ++l) {
      if (k < pp)
        FUZZ_CHECK(same(o.jac[static_cast<std::size_t>(k + l * q)],
                        o.jac[static_cast<std::size_t>(l + k * q)]),
                   "the mean block is symmetric");
      FUZZ_CHECK(same(o.meat[static_cast<std::size_t>(k + l * q)],
                      o.meat[static_cast<std::size_t>(l + k * q)]),
                 "the meat is symmetric");
    }

  // Sums of blocks in block order, each in observation order.
  const long long rows_a_block =
      block > 0 ? block : vestrano::pass_block_rows(static_cast<int>(pp));
  auto blocked = [&](auto term) {
    double s = 0.0;
    for (long long b0 = 0; b0 < nn; b0 += rows_a_block) {
      double bs = 0.0;
      for (long long i = b0; i < nn && i < b0 + rows_a_block; ++i)
        if (w[static_cast<std::size_t>(i)] != 0.0) bs += term(i);
      s += bs;
    }
    return s;
  };
  FUZZ_CHECK(
      same_value(blocked([&](long long i) { return w[static_cast<std::size_t>(i)]; }), out.wtotal),
      "the sum of the weights");
  if (want_rows)
    FUZZ_CHECK(same_value(blocked([&](long long i) {
                            const std::size_t j = static_cast<std::size_t>(i);
                            return o.weights[j] * w[j];
                          }),
                          out.wsum),
               "the sum of the combined weights");
  if (want_psi) {
    auto psi_at = [&](long long i, long long k) {
      return o.psi[static_cast<std::size_t>(i + k * nn)];
    };
    for (long long k = 0; k < q; ++k) {
      for (long long i = 0; i < nn; ++i)
        if (w[static_cast<std::size_t>(i)] == 0.0 ||
            (biweight && want_rows && o.weights[static_cast<std::size_t>(i)] == 0.0))
          FUZZ_CHECK(same(psi_at(i, k), 0.0), "a zero weight gives a zero psi row");
      FUZZ_CHECK(same_value(blocked([&](long long i) { return psi_at(i, k); }),
                            o.sum[static_cast<std::size_t>(k)]),
                 "the sum of the psi column");
      if (!with_mw)
        for (long long l = 0; l <= k; ++l)
          FUZZ_CHECK(same_value(blocked([&](long long i) { return psi_at(i, l) * psi_at(i, k); }),
                                o.meat[static_cast<std::size_t>(l + k * q)]),
                     "the meat is the sum of the products of psi");
    }
  }

  // Another number of threads, without psi or with it, without the rows or
  // with them, with the Jacobian and the meat or the sums alone: the same
  // doubles.
  const bool psi2 = !want_psi;
  const bool rows2 = d.coin();
  const bool sums_alone = d.coin();
  PassInput in2 = in;
  in2.threads = d.integer(1, 4);
  Outputs o2(nn, q, psi2);
  vestrano::PassOutput out2 = o2.view(psi2, rows2);
  if (sums_alone) out2.jacobian = out2.meat = nullptr;
  FUZZ_CHECK(vestrano::fit_pass(in2, out2, nullptr, nullptr) == PassStatus::kOk, "again");
  if (sums_alone)
    FUZZ_CHECK(o2.jac.all_untouched() && o2.meat.all_untouched(),
               "a pass of the sums alone writes no Jacobian and no meat");
  // A pass of the sums alone forms each term as the full pass does, but the
  // compiler may order the operands of a sum of two not-a-numbers otherwise.
  bool same_pass = (sums_alone ? same_values(o.sum, o2.sum) : same_buf(o.sum, o2.sum)) &&
                   (sums_alone || (same_buf(o.jac, o2.jac) && same_buf(o.meat, o2.meat))) &&
                   same(out.wsum, out2.wsum) && same(out.wtotal, out2.wtotal) &&
                   same(out.mu_range[0], out2.mu_range[0]) &&
                   same(out.mu_range[1], out2.mu_range[1]);
  for (int k = 0; k < 4; ++k) same_pass = same_pass && out.outside[k] == out2.outside[k];
  if (want_rows && rows2)
    same_pass = same_pass && same_buf(o.mu, o2.mu) && same_buf(o.eta, o2.eta) &&
                same_buf(o.weights, o2.weights) && same_buf(o.a1, o2.a1) && same_buf(o.a2, o2.a2) &&
                same_buf(o.c, o2.c);
  FUZZ_CHECK(same_pass,
             "any number of threads, psi or not, rows or not, products or not: the same pass");

  // Stopped after a few questions: ended, or over before the question.
  if (d.choice(4) == 0) {
    StopAt ask{d.integer(1, 3), 0};
    Outputs o4(nn, q, want_psi);
    vestrano::PassOutput out4 = o4.view(want_psi, want_rows);
    const PassStatus st4 = vestrano::fit_pass(in2, out4, stop_at, &ask);
    FUZZ_CHECK(ask.asked <= ask.k, "no question after the answer to stop");
    FUZZ_CHECK((st4 == PassStatus::kInterrupted) == (ask.asked == ask.k),
               "an interrupt ends the pass");
  }

  // One scratch request failing.
  if (requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Outputs o3(nn, q, want_psi);
    vestrano::PassOutput out3 = o3.view(want_psi, want_rows);
    PassStatus st3 = PassStatus::kOk;
    const Injected r = run_failing(d.integer(1, static_cast<int>(requests)),
                                   [&] { st3 = vestrano::fit_pass(in, out3, nullptr, nullptr); });
    FUZZ_CHECK(r.returned, "the pass returns without its scratch");
    if (st3 == PassStatus::kOk) {
      FUZZ_CHECK(same_buf(o.sum, o3.sum) && same_buf(o.psi, o3.psi) && same_buf(o.mu, o3.mu) &&
                     same_buf(o.eta, o3.eta) && same_buf(o.weights, o3.weights) &&
                     same_buf(o.a1, o3.a1) && same_buf(o.a2, o3.a2) && same_buf(o.c, o3.c),
                 "the same results without scratch");
    } else {
      FUZZ_CHECK(st3 == PassStatus::kNoScratch, "or the refusal for want of memory");
    }
  }
  return 0;
}
