// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// meqalpha_(alpha, y, mu, idx, n, nmu, eight unread arguments, seven row-term
// vectors, w, f). The eight arguments that stand where eqalpha_ has its grid
// are pointers to empty blocks: any read of them would be caught.
//
// Checked: an idx(i) outside 1..nmu or n >= 1 with nmu <= 0 ends the call
// with "Input parameter error(s) in MEQALPHA", f untouched; otherwise f is
// written (0 when n <= 0) and nothing is ever printed. With the identity
// matrix, a zero centring vector and an infinite bound every weight is 1,
// and with unit observation weights f is then the maximum-likelihood sum of
// eqalfaml_, bit for bit. With any one scratch request failing, the same f or
// the routine's input error, and no leak.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  const int nn = d.size(300);
  const int rows = d.size(300);
  Buf<double> alpha(1, "alpha");
  Buf<double> y(nn, "y");
  Buf<double> mu(rows, "mu");
  Buf<int> idx(nn, "idx");
  Buf<int> n(1, "n"), nmu(1, "nmu");
  Buf<double> unread(0, "unread");
  Buf<double> rc(rows, "rc"), rm11(rows, "rm11"), rm12(rows, "rm12"), rm21(rows, "rm21"),
      rm22(rows, "rm22"), rv1(rows, "rv1"), rv2(rows, "rv2");
  Buf<double> w(nn, "w");
  Buf<double> f(1, "f");
  alpha[0] = d.dispersion();
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = d.count(kBeyondTableTerms);
  for (std::size_t r = 0; r < mu.size(); ++r) mu[r] = d.mean();
  draw_rows(d, idx, rows, d.choice(4) == 3);
  const bool plain = d.choice(4) == 0;  // terms under which every weight is 1
  for (std::size_t r = 0; r < mu.size(); ++r) {
    if (plain) {
      rc[r] = HUGE_VAL;
      rm11[r] = 1.0;
      rm12[r] = 0.0;
      rm21[r] = 0.0;
      rm22[r] = 1.0;
      rv1[r] = 0.0;
      rv2[r] = 0.0;
    } else {
      rc[r] = d.coin() ? d.uniform(0.0, 3.0) : d.real();
      rm11[r] = d.coin() ? 1.0 : d.real();
      rm12[r] = d.coin() ? 0.0 : d.real();
      rm21[r] = d.coin() ? 0.0 : d.real();
      rm22[r] = d.coin() ? 1.0 : d.real();
      rv1[r] = d.coin() ? 0.0 : d.real();
      rv2[r] = d.coin() ? 0.0 : d.real();
    }
  }
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = plain || d.coin() ? 1.0 : d.real();
  n[0] = nn;
  nmu[0] = rows;

  // The call under test, into the given output.
  auto call = [&](Buf<double>& fo) {
    meqalpha_(alpha.data(), y.data(), mu.data(), idx.data(), n.data(), nmu.data(), unread.data(),
              unread.data(), unread.data(), unread.data(), unread.data(), unread.data(),
              unread.data(), unread.data(), rc.data(), rm11.data(), rm12.data(), rm21.data(),
              rm22.data(), rv1.data(), rv2.data(), w.data(), fo.data());
  };
  reset();
  const bool returned = returns_normally([&] { call(f); });
  const long requests = host.nrequest;
  if (returned && requests > 0 && scratch_failures() && d.choice(3) == 2) {
    Buf<double> f2(1, "f again");
    const Injected r = run_failing(d.integer(1, static_cast<int>(requests)), [&] { call(f2); });
    if (r.returned)
      FUZZ_CHECK(same(f2[0], f[0]) && r.printed.n == 0, "the same f without scratch");
    else
      FUZZ_CHECK(failed_with(r, "MEQALPHA") && f2.untouched(0), "or the input error");
  }
  if (!rows_usable(idx, nn, rows)) {
    FUZZ_CHECK(!returned, "a broken precondition ends the call");
    expect_input_error("MEQALPHA");
    FUZZ_CHECK(f.untouched(0), "f is not written");
    return 0;
  }
  FUZZ_CHECK(returned, "usable input is evaluated");
  FUZZ_CHECK(host.nmsg == 0, "meqalpha_ prints nothing");
  FUZZ_CHECK(!f.untouched(0), "f is written");
  if (nn <= 0) FUZZ_CHECK(same(f[0], 0.0), "n <= 0 gives f = 0");
  if (plain && nn >= 1) {
    Buf<double> fml(1, "fml");
    eqalfaml_(alpha.data(), y.data(), mu.data(), idx.data(), n.data(), nmu.data(), fml.data());
    FUZZ_CHECK(same(f[0], fml[0]), "unit weights give the maximum-likelihood sum");
  }
  return 0;
}
