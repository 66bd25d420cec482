# Development commands for vestrano. Each target installs what it needs.
#   make demo       install the package and run its demos (the package's main job)
#   make test       run the test suite (default build and a -march=native build)
#   make check      R CMD build + R CMD check --as-cran
#   make bench      run the benchmarks (writes bench/results.md)
#   make fuzz       build and run the fuzzers for a fixed time each
#   make valgrind   run the test suite under valgrind
#   make format     clang-format the native sources (tools/check-format.sh checks them)
#   make lint       lintr over the R code and tests (.lintr)

SHELL := /bin/bash
R ?= R
RSCRIPT ?= Rscript
LIB := lib
NATIVE_LIB := lib-native
DEBS := r-base-core r-base-dev r-cran-testthat r-cran-mass r-cran-robustbase r-cran-sandwich r-cran-knitr r-cran-rmarkdown pandoc qpdf clang-format r-cran-lintr r-cran-broom r-cran-emmeans r-cran-car r-cran-lmtest r-cran-parameters r-cran-insight r-cran-aer
# The R packages of DEBS, by their R names: deps installs DEBS when any is missing.
RPKGS := "testthat", "MASS", "robustbase", "sandwich", "knitr", "rmarkdown", "lintr", "broom", "emmeans", "car", "lmtest", "parameters", "insight", "AER"

.PHONY: lint deps install install-native demo test check bench fuzz valgrind format clean

deps:
	@if ! command -v clang-format >/dev/null 2>&1 || ! command -v pandoc >/dev/null 2>&1 || ! command -v qpdf >/dev/null 2>&1 || ! command -v $(RSCRIPT) >/dev/null 2>&1 || ! $(RSCRIPT) -e 'quit(status = !all(sapply(c($(RPKGS)), requireNamespace, quietly = TRUE)))' >/dev/null 2>&1; then \
	  echo "installing R and the test dependencies from Debian"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(DEBS) >/dev/null; \
	fi

install: deps
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --clean --no-test-load --library=$(LIB) . >$(LIB)/install.log 2>&1 || (cat $(LIB)/install.log; exit 1)

install-native: deps
	@mkdir -p $(NATIVE_LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/native.mk $(R) CMD INSTALL --preclean --clean --no-test-load --library=$(NATIVE_LIB) . >$(NATIVE_LIB)/install.log 2>&1 || (cat $(NATIVE_LIB)/install.log; exit 1)

demo: install
	@mkdir -p demo-output
	R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) -e 'options(vestrano.demo_dir = "demo-output"); demo("nb-robust", package = "vestrano", ask = FALSE, echo = FALSE)'
	R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) -e 'options(vestrano.demo_dir = "demo-output"); demo("robust-dispersion", package = "vestrano", ask = FALSE, echo = FALSE)'

test: install install-native
	$(RSCRIPT) tools/run-tests.R $(LIB) $(NATIVE_LIB)

check: deps
	rm -rf check && mkdir -p check
	rm -f src/*.o src/*/*.o src/*.so
	cd check && $(R) CMD build .. && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_SYSTEM_CLOCK_=FALSE _R_CHECK_CRAN_INCOMING_=false $(R) CMD check --as-cran --no-manual vestrano_*.tar.gz

bench: install
	@$(RSCRIPT) -e 'quit(status = !requireNamespace("bench", quietly = TRUE))' || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-cran-bench >/dev/null)
	R_LIBS=$(CURDIR)/$(LIB) $(RSCRIPT) bench/run.R

fuzz:
	$(MAKE) -C tools/fuzz run

valgrind: install
	R_LIBS=$(CURDIR)/$(LIB) $(R) -d "valgrind --error-exitcode=1 --leak-check=full" --vanilla -f tools/valgrind.R

lint: deps
	$(RSCRIPT) tools/lint.R

format:
	tools/check-format.sh --fix

clean:
	rm -rf $(LIB) $(NATIVE_LIB) check src/*.o src/*/*.o src/*.so
