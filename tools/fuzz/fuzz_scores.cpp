// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// The scores loops of the host (src/host/scores_core.h, behind nb_scores()
// and the dispersion solvers' first pass), driven through their plain C++
// core: counts of every kind (past the running-sum table and the int range,
// fractional, negative, infinite, not a number, and huge whole counts up to
// 1e9 beside equally huge means), one mean for all or one per count, any
// dispersion (0 and tiny ones among them) and tolerance, and weights for the
// count summary.
//
// Checked: every count's pair is written once, in order; where the host keeps
// the library's form (host/accurate_score.h) it equals sb1_'s pair of that
// count alone at its own mean, bit for bit, and elsewhere the accurate form
// is finite for a finite count, mean and dispersion; the dispersion sum
// with the library's threshold is the observation-order sum of those scores;
// an interrupt callback that says stop ends the loop early; the summary's
// sums are read only within the arrays. With one scratch request failing,
// the pairs are the same.
#include "harness.h"
#include "host/scores_core.h"

namespace {

bool stop_now(void*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int n = d.integer(1, 200);
  const bool one_mean = d.coin();
  Buf<double> y(n, "y");
  Buf<double> mu(one_mean ? 1 : n, "mu");
  Buf<double> w(d.coin() ? 1 : n, "w");
  const bool huge = d.choice(6) == 0;  // whole counts and means up to 1e9
  for (std::size_t i = 0; i < y.size(); ++i)
    y[i] = huge ? std::floor(std::exp(d.uniform(0.0, std::log(1e9)))) : d.count(kBeyondTableTerms);
  for (std::size_t i = 0; i < mu.size(); ++i)
    mu[i] = huge ? std::exp(d.uniform(std::log(1e-3), std::log(1e9))) : d.mean();
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = d.coin() ? 1.0 : d.real();
  const double tiny[] = {0.0, 1e-300, 1e-12, 1e-8, 1e-6, 1e-4, 0.0625, 0.07};
  const double alpha = d.choice(4) == 0 ? tiny[d.choice(8)] : d.dispersion();
  const double tol = d.coin() ? vestrano::kScoreTol : d.tolerance();

  Buf<double> s1(n, "s1");
  Buf<double> s2(n, "s2");
  int next = 0;
  bool in_order = true;
  auto store = [&](int i, const vestrano::ScorePair& p) {
    in_order = in_order && i == next;
    ++next;
    s1[static_cast<std::size_t>(i)] = p.s1;
    s2[static_cast<std::size_t>(i)] = p.s2;
  };
  reset();
  const bool done =
      vestrano::score_loop(y.data(), n, mu.data(), one_mean, alpha, tol, nullptr, nullptr, store);
  FUZZ_CHECK(done && in_order && next == n, "every count once, in order");
  const long requests = host.nrequest;

  double budget = 2.5e6;  // terms summed by the single-count calls
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const double mi = mu[one_mean ? 0 : k];
    if (vestrano::score_form(y[k], mi, alpha) != vestrano::ScoreForm::kLibrary) {
      const bool usual = y[k] >= 0.0 && y[k] <= 1e15 && mi >= 1e-200 && mi <= 1e15 &&
                         alpha >= 0.0 && alpha <= 1e50;
      FUZZ_CHECK(!usual || (std::isfinite(s1[k]) && std::isfinite(s2[k])),
                 "the accurate form is finite");
      continue;
    }
    const double cost = terms_of(y[k]);
    if (cost > budget) continue;
    budget -= cost;
    Buf<double> y1(1, "y1");
    Buf<double> m1(1, "m1");
    Buf<double> a1(1, "a1");
    Buf<double> t1(1, "t1");
    Buf<int> one(1, "one");
    Buf<double> sc1(2, "sc1");
    y1[0] = y[k];
    m1[0] = mu[one_mean ? 0 : k];
    a1[0] = alpha;
    t1[0] = tol;
    one[0] = 1;
    returns_normally([&] {
      sb1_(y1.data(), one.data(), m1.data(), a1.data(), sc1.data(), one.data(), t1.data());
    });
    FUZZ_CHECK(same(sc1[0], s1[k]) && same(sc1[1], s2[k]), "sb1_'s pair of the count alone");
  }

  if (tol == vestrano::kScoreTol) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += s2[static_cast<std::size_t>(i)];
    double again = 0.0;
    vestrano::score_loop(y.data(), n, mu.data(), one_mean, alpha, tol, nullptr, nullptr,
                         [&](int, const vestrano::ScorePair& p) { again += p.s2; });
    FUZZ_CHECK(same(sum, again), "the dispersion sum in observation order");
  }

  if (requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Buf<double> b1(n, "s1 again");
    Buf<double> b2(n, "s2 again");
    const Injected r = run_failing(d.integer(1, static_cast<int>(requests)), [&] {
      vestrano::score_loop(y.data(), n, mu.data(), one_mean, alpha, tol, nullptr, nullptr,
                           [&](int i, const vestrano::ScorePair& p) {
                             b1[static_cast<std::size_t>(i)] = p.s1;
                             b2[static_cast<std::size_t>(i)] = p.s2;
                           });
    });
    FUZZ_CHECK(r.returned, "the loop does without its scratch");
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k)
      FUZZ_CHECK(same(b1[k], s1[k]) && same(b2[k], s2[k]), "the same pairs without scratch");
  }

  // A callback that says stop is asked only past kInterruptEvery counts.
  int seen = 0;
  const bool full = vestrano::score_loop(y.data(), n, mu.data(), one_mean, alpha, tol, stop_now,
                                         nullptr, [&](int, const vestrano::ScorePair&) { ++seen; });
  FUZZ_CHECK(full == (n < vestrano::kInterruptEvery) && seen == n,
             "stop asked only past the block");

  double summary[5];
  vestrano::count_summary(y.data(), n, mu.data(), one_mean, w.data(), w.size() == 1, summary);
  double nonint = 0.0;
  for (std::size_t k = 0; k < y.size(); ++k) nonint += y[k] != std::trunc(y[k]) ? 1.0 : 0.0;
  FUZZ_CHECK(same(summary[0], nonint), "the count of counts that are not whole");
  return 0;
}
