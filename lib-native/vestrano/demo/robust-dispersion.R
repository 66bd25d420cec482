# Scores of a few counts at one mean and dispersion (placeholder demo).
y <- c(0, 1, 2, 5, 10, 40)
sc <- .Fortran("sb1", y = as.double(y), n = length(y), mu = 5, alpha = 0.5,
               sc = matrix(0, length(y), 2), ldsc = length(y), tol = 4.930381e-32,
               PACKAGE = "vestrano")$sc
print(data.frame(y = y, mean_score = sc[, 1], dispersion_score = sc[, 2]))
