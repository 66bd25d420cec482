# Turns the results into markdown tables, prints them and writes
# bench/results.md (or, for a quick run, a file in the temporary directory).

fmt_time <- function(s) {
  ifelse(is.na(s), "", ifelse(s >= 1, sprintf("%.3g s", s),
                              ifelse(s >= 1e-3, sprintf("%.3g ms", 1e3 * s),
                                     sprintf("%.3g µs", 1e6 * s))))
}
fmt_ns <- function(s) ifelse(is.na(s), "", sprintf("%.3g ns", 1e9 * s))
fmt_ratio <- function(x) ifelse(is.na(x), "", sprintf("%.3gx", x))
fmt_mb <- function(b) {
  ifelse(is.na(b), "", ifelse(b >= 2^20, sprintf("%.3g MB", b / 2^20),
                              ifelse(b >= 1024, sprintf("%.3g kB", b / 1024),
                                     sprintf("%d B", as.integer(b)))))
}
fmt_n <- function(n) format(as.numeric(n), scientific = TRUE)

md_table <- function(df) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  sep <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(head, sep, body)
}

labels <- c(theta_ml = "theta.ml", pure_r = "pure R", minimal = "minimal loop")

routine_table <- function(routine, others = character(), solver = FALSE) {
  df <- results[[routine]]
  if (is.null(df)) return(character())
  sc <- results$scratch
  keys <- unique(df[c("mean", "n")])
  rows <- lapply(seq_len(nrow(keys)), function(k) {
    r <- df[df$mean == keys$mean[k] & df$n == keys$n[k], ]
    get <- function(v, col = "median") {
      x <- r[[col]][r$variant == v]
      if (length(x)) x[1] else NA
    }
    fortran <- get("fortran")
    direct <- get("direct")
    plain <- get("plain")
    out <- list(mean = keys$mean[k], n = fmt_n(keys$n[k]), .Fortran = fmt_time(fortran),
                bridge = fmt_time(direct), "bridge per obs" = fmt_ns(direct / keys$n[k]),
                plain = fmt_time(plain), "plain / bridge" = fmt_ratio(plain / direct))
    for (o in others) {
      lab <- if (o %in% names(labels)) labels[[o]] else o
      out[[lab]] <- fmt_time(get(o))
      if (!is.na(fortran)) out[[paste(lab, "/ .Fortran")]] <- fmt_ratio(get(o) / fortran)
      if (o == "minimal") out[["bridge / minimal"]] <- fmt_ratio(direct / get(o))
      a <- get(o, "agree")
      if (!is.na(a)) out[[paste(lab, "rel. diff")]] <- sprintf("%.1e", a)
    }
    if (solver) {
      out[["root / updates"]] <- get(if (is.na(fortran)) "direct" else "fortran", "value")
    }
    if (!is.na(fortran)) {
      out[["copies (.Fortran - bridge)"]] <- fmt_time(fortran - direct)
      out[["trivial .Fortran"]] <- fmt_time(get("trivial"))
      out[["R alloc (.Fortran)"]] <- fmt_mb(get("fortran", "mem_alloc"))
    }
    if (!is.null(sc)) {
      s <- sc$scratch[sc$routine == routine & sc$n == keys$n[k] & sc$mean == keys$mean[k]]
      out[["native scratch"]] <- if (length(s)) fmt_mb(s) else ""
    }
    same <- r$identical[!is.na(r$identical)]
    out[["same bits"]] <- if (all(same)) "yes" else "NO"
    as.data.frame(out, check.names = FALSE, stringsAsFactors = FALSE)
  })
  md_table(do.call(rbind, rows))
}

goal_table <- function() {
  g <- results$goals
  if (is.null(g)) return(character())
  md_table(data.frame(
    goal = g$goal, n = fmt_n(g$n), mean = g$mean,
    a = paste(g$a, fmt_time(g$a_time)), b = paste(g$b, fmt_time(g$b_time)),
    "b / a" = fmt_ratio(g$ratio), "b / a, fastest rounds" = fmt_ratio(g$best_ratio),
    target = ifelse(g$at_most, paste("<=", g$target), paste(">=", g$target)),
    met = ifelse(g$pass, "yes", "**no**"), note = g$note, check.names = FALSE))
}

scan_table <- function() {
  sc <- results$scan
  if (is.null(sc)) return(character())
  md_table(data.frame(mean = sc$mean, n = fmt_n(sc$n), nscan = sc$nscan, updates = sc$updates,
                      evaluations = sc$evaluations, time = fmt_time(sc$time)))
}

layout_table <- function() {
  lt <- results$layouts
  if (is.null(lt)) return(character())
  lt <- lt[order(lt$routine, lt$layout != "shared rows", lt$mean, lt$n), ]
  md_table(data.frame(
    routine = lt$routine, layout = lt$layout, mean = lt$mean, n = fmt_n(lt$n),
    "bridge per obs" = fmt_ns(lt$bridge / lt$n), ".Fortran per obs" = fmt_ns(lt$fortran / lt$n),
    "minimal loop per obs" = fmt_ns(lt$minimal / lt$n),
    "bridge / minimal" = fmt_ratio(lt$bridge / lt$minimal),
    "pure R per obs" = fmt_ns(lt$pure_r / lt$n), "pure R / .Fortran" = fmt_ratio(lt$pure_r / lt$fortran),
    "same bits" = ifelse(lt$identical, "yes", "NO"), check.names = FALSE))
}

callgrind_table <- function() {
  cg <- results$callgrind
  if (is.null(cg)) return(character())
  cg$per_obs <- cg$ir / cg$n
  md_table(data.frame(n = fmt_n(cg$n), mean = cg$mean, call = cg$call,
                      instructions = format(cg$ir, big.mark = ","),
                      "per observation" = sprintf("%.1f", cg$per_obs), check.names = FALSE))
}

m <- machine
elapsed <- (proc.time() - t_start)[["elapsed"]]
report <- c(
  "# vestrano benchmarks",
  "",
  "Written by `bench/run.R` (`make bench`). Times are medians of `bench::mark` iterations",
  "on one data set per cell; ratios come from the same run and the same data.",
  "",
  "## Machine",
  "",
  md_table(data.frame(item = c("CPU", "cores (logical)", "OS", "R", "compiler", "CXX17FLAGS",
                               "vestrano", "bench / MASS", "load average at start", "date",
                               "run time"),
                      value = c(m$cpu, m$cores, m$os, m$r, m$compiler, m$cxxflags, m$vestrano,
                                paste(m$bench, "/", m$mass), m$load, m$date,
                                sprintf("%.0f s", elapsed)))),
  "",
  "## Goals",
  "",
  paste0("Each pair run alternately, round after round, on the same data (n >= 1e5: 3 to 5",
         " rounds; smaller: 9 to 21); `b / a` from the medians over the rounds, which decide",
         " `met`, and from the fastest round of each."),
  "",
  goal_table(),
  "",
  "## Data and settings",
  "",
  paste0("Counts are negative binomial with dispersion ", true_alpha, " and means around 5, 50",
         " or 1000 (row means scale x exp(N(0, 0.25^2)), clipped to [0.55, 1.8] scale), n/10",
         " rows shared by about ten observations each in random order, weights 1. The grid",
         " has dispersion nodes 0.05..3.05 by 0.25 and 7 mean nodes over [scale/2, 2 scale];",
         " its tables are a Huber-type estimator's terms (bound 2.5, amat the inverse root of",
         " the Fisher information, avec one centring step), so about 7% of the observations",
         " are down-weighted. Solvers scan ", solver$afirst, "..", solver$alast, " with ",
         solver$nscan, " points (step 0.15), maxit ", solver$maxit, ", tol = 1e-8 n on |F|",
         " (the root within about 1e-8 relative); uniroot uses the same interval and tol = ",
         uniroot_tol, " on alpha; theta.ml its defaults. `rel. diff` is the relative",
         " difference of the other root (or value) from the library's."),
  "",
  paste0("Columns: `.Fortran` is the registered routine called as R users call it;",
         " `bridge` the same routine reached with dlsym through `.Call` with no argument",
         " copies (its own work); `plain` the plain per-count C++ build (bench/plain),",
         " through the same bridge; `copies` is .Fortran minus bridge, and `trivial",
         " .Fortran` the same .Fortran call with n = nmu = 0, which copies the same",
         " arguments and does nothing (sb1: n = 0). `R alloc` is bench's mem_alloc of the",
         " .Fortran call (R's copies of the arguments); `native scratch` the peak heap",
         " obtained inside one call, measured by the standalone driver with malloc",
         " interposed. `same bits`: every exact variant (.Fortran, bridge, plain, minimal",
         " loop) returned identical doubles."),
  "",
  paste0("The plain build is run only where one timed call sums at most ",
         format(plain_budget, scientific = TRUE), " terms (about 25 evaluations a solve,",
         " three sums an observation for eq1eq2): at mean 1000 it would take about a second",
         " per evaluation at n = 1e6, so those cells are left empty."),
  "",
  "## sb1 (n counts at one mean)", "", routine_table("sb1"), "",
  "## eqalfaml (maximum-likelihood sum, unregistered: bridge only)", "",
  routine_table("eqalfaml"), "",
  "## rgfleqml (maximum-likelihood solve at known means)", "",
  routine_table("rgfleqml", "theta_ml", solver = TRUE), "",
  "The same solve at the largest size with finer scans (scan step 0.15, 0.075, 0.05):", "",
  scan_table(), "",
  "## eqalpha (robust dispersion function, table lookup)", "",
  routine_table("eqalpha", c("minimal", "pure_r")), "",
  "## meqalpha (robust dispersion function, supplied terms)", "",
  routine_table("meqalpha"), "",
  "## rgfleq3 (robust dispersion solve)", "",
  routine_table("rgfleq3", "pure_r", solver = TRUE), "",
  "## eq1eq2 (joint equations and per-observation outputs)", "",
  routine_table("eq1eq2"), "",
  "## Both layouts: per observation beside the minimal loop with its row lookups", "",
  paste0("Shared rows: the data above (n/10 rows). One row per observation: nmu = n,",
         " idx = 1..n, the means drawn as the row means above, as in a regression. `minimal",
         " loop`: bench/native/minimal.h with its own row lookups and logarithms (the",
         " dispersion side of the cell once per evaluation; per row the mean's cell, the seven",
         " bilinear values and one logarithm; eq1eq2's node lookups once per cell), looking",
         " shared rows up once each and, with one row per observation, each row where its",
         " observation is summed; only the running sums are prepared outside the timing.",
         " Each cell's contenders run interleaved (medians over the rounds). `same bits`: the",
         " routine and the minimal loop returned identical doubles."), "",
  layout_table(), "",
  "## Instruction counts (callgrind, one call of each kernel)", "",
  callgrind_table(), "")

out_file <- if (quick) file.path(tempdir(), "results-quick.md") else
  file.path(bench_dir, "results.md")
writeLines(report, out_file)
cat(report, sep = "\n")
cat("\nwritten to ", out_file, "\n", sep = "")
