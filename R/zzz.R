.onUnload <- function(libpath) {
  library.dynam.unload("vestrano", libpath)
}
