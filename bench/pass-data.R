# The rows of the benches of one pass (bench-fit-pass.R, bench-weights.R):
# an intercept and four normal covariates of spread 0.4, negative binomial
# counts with alpha = 0.5 at beta = (1.5, 0.3, -0.2, 0.1, 0.25), every
# twentieth count multiplied by 10; unit weights, no offset.
pass_bench_data <- function(n, seed = 1) {
  set.seed(seed)
  x <- cbind(1, matrix(rnorm(n * 4), n, 4) * 0.4)
  beta <- c(1.5, 0.3, -0.2, 0.1, 0.25)
  y <- rnbinom(n, mu = exp(drop(x %*% beta)), size = 1 / 0.5)
  bad <- seq(1, n, by = 20)
  y[bad] <- y[bad] * 10
  list(x = x, y = as.double(y), offset = rep(0, n), w = rep(1, n), beta = beta, alpha = 0.5)
}
