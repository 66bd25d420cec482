# emmeans asks the packages that extend it to register their methods with
# emmeans::.emm_register(): now if emmeans is loaded, else when it loads.
.onLoad <- function(libname, pkgname) {
  register_emmeans()
  setHook(packageEvent("emmeans", "onLoad"), register_emmeans)
}

.onUnload <- function(libpath) {
  library.dynam.unload("vestrano", libpath)
}
