// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
// No code: a C++ file at the top of src/ is what makes R link the library with the C++ driver.
