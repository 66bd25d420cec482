# The markdown of the bench scripts' results: the line that says what machine
# they were measured on, and tables.

# The CPU's model name (NA where /proc/cpuinfo does not say).
cpu_model <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  if (length(cpu)) trimws(sub("^model name\\s*:", "", cpu[1])) else NA_character_
}

# The CPU, the cores, R's version, the time and the load average.
machine_line <- function() {
  load <- tryCatch(readLines("/proc/loadavg", warn = FALSE)[1], error = function(e) NA)
  sprintf("%s, %d cores; %s; %s; load average %s.", cpu_model(), parallel::detectCores(),
          R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M %Z"), load)
}

# A data frame's numbers to `digits` significant digits (other columns as
# they are).

md_table <- function(df, digits = 3) {
  out <- vapply(df, function(v) if (is.numeric(v)) format(signif(v, digits)) else
    as.character(v), character(nrow(df)))
  if (is.null(dim(out))) out <- matrix(out, nrow = 1L)
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(out, 1L, function(r) paste0("| ", paste(trimws(r), collapse = " | "), " |")))
}
