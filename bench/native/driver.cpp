// vestrano benchmarks: a standalone driver that calls the routines of the
// library (and of the plain build) on a data set written by bench/run.R, for
// two measurements R cannot make itself:
//
//   driver DATA mem VESTRANO_SO
//       the peak of heap memory obtained inside each routine's call (the
//       native scratch), by interposing malloc/calloc/realloc/free
//   driver DATA run NAME VESTRANO_SO PLAIN_SO
//       one call of NAME (a library routine such as eqalpha_, its plain
//       counterpart plain_eqalpha_, or minimal_kernel), for
//       valgrind --tool=callgrind --toggle-collect=NAME, which then counts the
//       instructions of that call alone
//
// No R session is started: the routines need none when they print nothing
// (every warning switch is off and the data stay inside the grid).
#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minimal.h"

// ---- heap accounting -----------------------------------------------------------

extern "C" {
// These are glibc's own allocator entry points. The replacements below forward to them, since
// calling malloc from inside malloc would recurse.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
// Off from program start, so reading the data and preparing the buffers go through the hooks
// untallied; main raises it around one routine at a time.
bool counting = false;
// Net bytes since the last reset. It is signed because a block obtained before counting began and
// freed during it takes the total below zero.
long long current = 0;
long long peak = 0;

// Adds the usable size of the block, which can exceed the bytes requested. note_free reads the
// same measure, so an allocation and its release cancel exactly without a table of sizes.
void note_alloc(void* p) {
  if (!counting || p == nullptr) return;
  current += static_cast<long long>(malloc_usable_size(p));
  if (current > peak) peak = current;
}
void note_free(void* p) {
  if (!counting || p == nullptr) return;
  current -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  note_alloc(p);
  return p;
}
void* calloc(std::size_t n, std::size_t s) {
  void* p = __libc_calloc(n, s);
  note_alloc(p);
  return p;
}
// The old block is deducted before the call because its size can no longer be read once it has
// been moved or released. Growing a 100-byte block to 150 therefore raises the total by 50, and
// the peak does not see both blocks at once. A null q is skipped by note_free.
void* realloc(void* q, std::size_t n) {
  note_free(q);
  void* p = __libc_realloc(q, n);
  note_alloc(p);
  return p;
}
void free(void* p) {
  // Must come before the release, while the size of the block can still be read.
  note_free(p);
  __libc_free(p);
}
}

// ---- data ----------------------------------------------------------------------

namespace {

// The data set as plain fields and vectors, because the routines take every argument by address.
// y, w, x and idx hold one entry per observation, and mu, fac and aux one per row. idx holds
// 1-based row numbers, which the minimal kernel lowers by one before use.
struct Data {
  int n, nmu, na, nm, nscan, maxit;
  double alpha, mean, rhs, afirst, alast, tol_ml, tol_rob, alo, ahi, mlo, mhi;
  std::vector<double> y, mu, w, x, fac, aux, agrid, mgrid, tab[7];
  std::vector<int> idx;
};

// Ends the process with status 2 on a short read, so read_data needs no checks of its own. A count
// of zero passes.
template <class T>
void read_into(std::FILE* f, T* p, std::size_t n) {
  if (std::fread(p, sizeof(T), n, f) != n) {
    std::fprintf(stderr, "driver: short data file\n");
    std::exit(2);
  }
}

// The file has no header or field names, so the order of reads is the format: six ints, eleven
// doubles, the vectors, seven tables, then idx. The counts come first because they size all that
// follows. With n = 10, nmu = 2, na = 3, nm = 4, 4-byte ints and 8-byte doubles, that is 24 + 88 +
// 8 * 127 + 40 = 1168 bytes.
Data read_data(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "driver: cannot open %s\n", path);
    std::exit(2);
  }
  Data d;
  int hi[6];
  read_into(f, hi, 6);
  d.n = hi[0], d.nmu = hi[1], d.na = hi[2], d.nm = hi[3], d.nscan = hi[4], d.maxit = hi[5];
  double hd[11];
  read_into(f, hd, 11);
  d.alpha = hd[0], d.mean = hd[1], d.rhs = hd[2], d.afirst = hd[3], d.alast = hd[4];
  d.tol_ml = hd[5], d.tol_rob = hd[6], d.alo = hd[7], d.ahi = hd[8], d.mlo = hd[9];
  d.mhi = hd[10];
  auto vec = [&](std::vector<double>& v, std::size_t n) {
    v.resize(n);
    read_into(f, v.data(), n);
  };
  vec(d.y, d.n);
  vec(d.mu, d.nmu);
  vec(d.w, d.n);
  vec(d.x, d.n);
  vec(d.fac, d.nmu);
  vec(d.aux, d.nmu);
  vec(d.agrid, d.na);
  vec(d.mgrid, d.nm);
  // The cast makes the product na * nm a size_t one, so it is not formed in int.
  for (auto& t : d.tab) vec(t, static_cast<std::size_t>(d.na) * d.nm);
  d.idx.resize(d.n);
  read_into(f, d.idx.data(), d.n);
  std::fclose(f);
  return d;
}

using P = void*;
// RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a measured call. The
// handle is not closed, so routine addresses stay valid until exit.
void* open_so(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (h == nullptr) {
    std::fprintf(stderr, "driver: %s\n", dlerror());
    std::exit(2);
  }
  return h;
}

// The routines by their library names, looked up in one shared object; a
// "plain_" prefix selects the plain build's counterpart.
struct Calls {
  void* so;
  std::string prefix;
  // F is taken on trust: dlsym returns a bare address, so the caller must name the pointer type
  // whose argument count fits the routine. The prefix goes in front, so "plain_" and "eqalpha_"
  // give plain_eqalpha_.
  template <class F>
  F get(const char* name) const {
    void* f = dlsym(so, (prefix + name).c_str());
    if (f == nullptr) {
      std::fprintf(stderr, "driver: no symbol %s%s\n", prefix.c_str(), name);
      std::exit(2);
    }
    return reinterpret_cast<F>(f);
  }
};

using Fn7 = void (*)(P, P, P, P, P, P, P);
using Fn13 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn20 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn23 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn25 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P);
using Fn30 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
                      P, P, P, P);
using Fn36 = void (*)(P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
                      P, P, P, P, P, P, P, P, P, P);

// Binds one data set to the routines. It keeps a reference, so the Data must outlive it, and
// prepare must run before the members that use the buffers or the supplied terms. Scalar results
// land in the fields below, where main reads them.
struct Runner {
  Data& d;
  Calls lib;     // for the lookups that prepare supplied terms
  Calls target;  // the routines being measured
  // Zero to begin with, so main can print all four whichever routine ran; those the routine does
  // not write stay 0.
  double f = 0, eq1 = 0, eq2 = 0, root = 0;
  int stat = 0, iter = 0, iwarn = 0;
  std::vector<double> sc, wt, muo, faco, auxo, ctr1, dctr1, dwt, terms[7];

  // Outputs and supplied terms, obtained before any call is measured.
  void prepare() {
    // Two values per observation, written by sb1.
    sc.assign(2 * static_cast<std::size_t>(d.n), 0.0);
    // One value per observation, the length eq1eq2 needs for its eight output vectors less the
    // ones it returns as scalars.
    for (auto* v : {&wt, &muo, &faco, &auxo, &ctr1, &dctr1, &dwt}) v->assign(d.n, 0.0);
    prepare_terms();
  }
  void sb1() {
    // A local variable, because the routine takes its tolerance by address; the value equals kTol
    // in minimal.h.
    double tol = 4.930381e-32;
    target.get<Fn7>("sb1_")(d.y.data(), &d.n, &d.mean, &d.alpha, sc.data(), &d.n, &tol);
  }
  void eqalfaml() {
    target.get<Fn7>("eqalfaml_")(&d.alpha, d.y.data(), d.mu.data(), d.idx.data(), &d.n, &d.nmu, &f);
  }
  void rgfleqml() {
    target.get<Fn13>("rgfleqml_")(&d.rhs, &d.afirst, &d.alast, &d.nscan, &d.tol_ml, &d.maxit,
                                  d.y.data(), d.mu.data(), d.idx.data(), &d.n, &d.nmu, &root,
                                  &iter);
  }
  void eqalpha() {
    target.get<Fn25>("eqalpha_")(&d.alpha, d.y.data(), d.mu.data(), d.idx.data(), &d.n, &d.nmu,
                                 &d.alo, &d.ahi, &d.mlo, &d.mhi, d.agrid.data(), &d.na,
                                 d.mgrid.data(), &d.nm, d.tab[0].data(), d.tab[1].data(),
                                 d.tab[2].data(), d.tab[3].data(), d.tab[4].data(), d.tab[5].data(),
                                 d.tab[6].data(), d.w.data(), &f, &iwarn, &stat);
  }
  // Evaluates the seven terms at (mu[r], alpha) for every row. It goes through lib rather than
  // target, so a plain routine is fed the same terms as its library counterpart. It needs only the
  // data, so main can call it without prepare.
  void prepare_terms() {
    auto ftitaab = lib.get<Fn20>("ftitaab_");
    for (auto& t : terms) t.assign(d.nmu, 0.0);
    for (int r = 0; r < d.nmu; ++r) {
      double pt[2] = {d.mu[r], d.alpha}, c, amat[4], avec[2];
      int s;
      ftitaab(pt, &d.alo, &d.ahi, &d.mlo, &d.mhi, d.agrid.data(), &d.na, d.mgrid.data(), &d.nm,
              d.tab[0].data(), d.tab[1].data(), d.tab[2].data(), d.tab[3].data(), d.tab[4].data(),
              d.tab[5].data(), d.tab[6].data(), &c, amat, avec, &s);
      // amat arrives column by column, while terms are kept in the order of the tables, row by
      // row, hence the swap of the middle two. An amat of {1, 2, 3, 4} is stored as 1, 3, 2, 4.
      const double v[7] = {c, amat[0], amat[2], amat[1], amat[3], avec[0], avec[1]};
      for (int k = 0; k < 7; ++k) terms[k][r] = v[k];
    }
  }
  void meqalpha() {
    // Fills the eight positions where eqalpha takes the grid's limits, nodes and sizes; here the
    // terms come ready from prepare_terms instead.
    double unused = 0;
    target.get<Fn23>("meqalpha_")(&d.alpha, d.y.data(), d.mu.data(), d.idx.data(), &d.n, &d.nmu,
                                  &unused, &unused, &unused, &unused, &unused, &unused, &unused,
                                  &unused, terms[0].data(), terms[1].data(), terms[2].data(),
                                  terms[3].data(), terms[4].data(), terms[5].data(),
                                  terms[6].data(), d.w.data(), &f);
  }
  void rgfleq3() {
    // Takes the robust tolerance, where rgfleqml takes tol_ml, and leaves its result in root and
    // iter rather than in f.
    target.get<Fn30>("rgfleq3_")(
        &d.rhs, &d.afirst, &d.alast, &d.nscan, &d.tol_rob, &d.maxit, d.y.data(), d.mu.data(),
        d.idx.data(), &d.n, &d.nmu, &d.alo, &d.ahi, &d.mlo, &d.mhi, d.agrid.data(), &d.na,
        d.mgrid.data(), &d.nm, d.tab[0].data(), d.tab[1].data(), d.tab[2].data(), d.tab[3].data(),
        d.tab[4].data(), d.tab[5].data(), d.tab[6].data(), d.w.data(), &iwarn, &root, &iter);
  }
  void eq1eq2() {
    target.get<Fn36>("eq1eq2_")(
        &d.alpha, d.x.data(), d.y.data(), d.mu.data(), d.fac.data(), d.aux.data(), d.idx.data(),
        &d.n, &d.nmu, &d.alo, &d.ahi, &d.mlo, &d.mhi, d.agrid.data(), &d.na, d.mgrid.data(), &d.nm,
        d.tab[0].data(), d.tab[1].data(), d.tab[2].data(), d.tab[3].data(), d.tab[4].data(),
        d.tab[5].data(), d.tab[6].data(), d.w.data(), wt.data(), muo.data(), faco.data(),
        auxo.data(), ctr1.data(), dctr1.data(), dwt.data(), &eq1, &eq2, &iwarn, &stat);
  }
};

// The routines by their names without the trailing underscore.
struct Item {
  const char* name;
  void (Runner::*call)();
};
// The order here is the order of the lines that the mem mode prints.
const Item kItems[] = {{"sb1", &Runner::sb1},           {"eqalfaml", &Runner::eqalfaml},
                       {"rgfleqml", &Runner::rgfleqml}, {"eqalpha", &Runner::eqalpha},
                       {"meqalpha", &Runner::meqalpha}, {"rgfleq3", &Runner::rgfleq3},
                       {"eq1eq2", &Runner::eq1eq2}};

}  // namespace

// The minimal loop, a function of its own so that callgrind can count it.
extern "C" __attribute__((noinline)) double minimal_kernel(double alpha, const double* y,
                                                           const int* idx, const double* w, int n,
                                                           const double* rows, const double* sums) {
  return bench_minimal::robust_f(alpha, y, idx, w, n, rows, sums);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: driver DATA mem SO | driver DATA run NAME SO PLAIN_SO\n");
    return 2;
  }
  Data d = read_data(argv[1]);
  const std::string mode = argv[2];
  if (mode == "mem") {
    void* so = open_so(argv[3]);
    // Both lookups use the library with no prefix, so this mode measures only its routines.
    Runner run{d, {so, ""}, {so, ""}};
    run.prepare();
    for (const Item& it : kItems) {
      // Reset for each routine, so one peak does not carry over into the next.
      current = 0;
      peak = 0;
      counting = true;
      (run.*it.call)();
      // Switched off before printing, since stdio may allocate a buffer of its own.
      counting = false;
      std::printf("%s %lld\n", it.name, peak);
    }
    return 0;
  }
  if (mode == "run" && argc >= 6) {
    const std::string name = argv[3];
    void* so = open_so(argv[4]);
    // Opened for any NAME, so the plain build's path must load even when a library routine is
    // measured.
    void* plain = open_so(argv[5]);
    if (name == "minimal_kernel") {
      Runner prep{d, {so, ""}, {so, ""}};
      prep.prepare_terms();
      std::vector<double> rows(static_cast<std::size_t>(d.nmu) * bench_minimal::kRowWidth);
      for (int r = 0; r < d.nmu; ++r) {
        const double c = prep.terms[0][r];
        // Undoes the reordering of prepare_terms: stored terms 1, 3, 2, 4 become 1, 2, 3, 4 again,
        // the storage order a row record expects.
        const double amat[4] = {prep.terms[1][r], prep.terms[3][r], prep.terms[2][r],
                                prep.terms[4][r]};
        const double avec[2] = {prep.terms[5][r], prep.terms[6][r]};
        bench_minimal::row_record(&c, amat, avec, d.mu[r], d.alpha,
                                  rows.data() + static_cast<std::size_t>(r) * 10);
      }
      // Finds the largest count, at least 1, to size the sums for 0 to M. With a largest y of 5
      // the table has 6 entries, and the kernel reads entry 4 for that observation.
      int M = 1;
      for (double v : d.y)
        if (v > M) M = static_cast<int>(v);
      std::vector<double> sums(static_cast<std::size_t>(M) + 1);
      bench_minimal::running_sums(d.alpha, M, sums.data());
      const double f = minimal_kernel(d.alpha, d.y.data(), d.idx.data(), d.w.data(), d.n,
                                      rows.data(), sums.data());
      std::printf("%.17g\n", f);
      return 0;
    }
    // rfind from position 0 matches only at the start of the name. For plain_eqalpha_ the base
    // becomes eqalpha_, and the prefix is put back when the symbol is looked up.
    const bool is_plain = name.rfind("plain_", 0) == 0;
    const std::string base = is_plain ? name.substr(6) : name;
    Runner run{d, {so, ""}, {is_plain ? plain : so, is_plain ? "plain_" : ""}};
    run.prepare();
    const Item* item = nullptr;
    // NAME must carry the trailing underscore: eqalpha_ matches the item eqalpha, while eqalpha
    // alone is reported as unknown.
    for (const Item& it : kItems)
      if (base == std::string(it.name) + "_") item = &it;
    if (item == nullptr) {
      std::fprintf(stderr, "driver: unknown routine %s\n", name.c_str());
      return 2;
    }
    (run.*item->call)();
    // Seventeen significant digits identify a double exactly, so runs can be compared bit for bit.
    // After eqalpha only the first number is set; sb1 writes none of the four.
    std::printf("%.17g %.17g %.17g %.17g\n", run.f, run.root, run.eq1, run.eq2);
    return 0;
  }
  // Also reached by the run mode when fewer than four arguments follow DATA.
  std::fprintf(stderr, "driver: unknown mode %s\n", mode.c_str());
  return 2;
}
