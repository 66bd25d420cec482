# What R cannot see: the heap that each routine obtains inside its call (the
# native scratch; bench's mem_alloc counts R's allocations only), from the
# standalone driver with malloc interposed; and instruction counts of single
# kernel calls under callgrind, stable on a loaded machine.
if (!is.na(driver_path)) {
  rows <- list()
  for (k in seq_len(nrow(cells))) {
    s <- native_scratch(dataset(cells$n[k], cells$mean[k]), grid_for(cells$mean[k]))
    rows[[k]] <- data.frame(routine = names(s), n = cells$n[k], mean = cells$mean[k],
                            scratch = unname(s), stringsAsFactors = FALSE)
  }
  results$scratch <- do.call(rbind, rows)
}

use_callgrind <- !is.na(driver_path) && nzchar(Sys.which("valgrind")) &&
  Sys.getenv("VESTRANO_BENCH_CALLGRIND", "1") != "0"
if (use_callgrind) {
  cg_cases <- list(
    list(n = 1e5, mean = 50, names = c("eqalpha_", "plain_eqalpha_", "minimal_kernel",
                                       "eqalfaml_", "plain_eqalfaml_", "eq1eq2_",
                                       "plain_eq1eq2_")),
    list(n = 1e4, mean = 1000, names = c("eqalpha_", "plain_eqalpha_", "minimal_kernel")))
  if (quick) cg_cases[[1]]$n <- 1e4
  rows <- list()
  for (cs in cg_cases) {
    path <- file.path(build_dir, "callgrind.bin")
    write_driver_data(path, dataset(cs$n, cs$mean), grid_for(cs$mean))
    for (nm in cs$names) {
      ir <- callgrind_count(path, nm)
      rows[[length(rows) + 1]] <- data.frame(n = cs$n, mean = cs$mean, call = nm, ir = ir,
                                             stringsAsFactors = FALSE)
      cat(sprintf("  callgrind n = %g mean = %g %-16s %s instructions\n", cs$n, cs$mean, nm,
                  format(ir, big.mark = ",")))
    }
  }
  results$callgrind <- do.call(rbind, rows)
}
