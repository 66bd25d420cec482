# A seeded fixture of separation: a factor of three levels of which level c
# has only zero counts, and a covariate x; log mu = log(4, 8, 1)[grp] + 0.3 x.
separated_data <- function(per_level, seed) {
  old <- saved_seed()
  on.exit(restore_seed(old))
  set.seed(seed)
  n <- 3L * per_level
  grp <- factor(rep(c("a", "b", "c"), each = per_level))
  x <- stats::rnorm(n)
  y <- stats::rnbinom(n, mu = c(a = 4, b = 8, c = 1)[as.character(grp)] * exp(0.3 * x),
                      size = 2)
  y[grp == "c"] <- 0
  data.frame(y = y, grp = grp, x = x)
}
