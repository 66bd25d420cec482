# R checks for writes just outside every array passed to .Fortran.
options(CBoundsCheck = TRUE)
