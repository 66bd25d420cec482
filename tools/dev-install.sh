#!/usr/bin/env bash
# Installs the working tree into a private library without building inside
# the checkout, so that several builds can run at once:
#   tools/dev-install.sh LIBDIR [extra R CMD INSTALL arguments]
set -euo pipefail
lib=${1:?usage: tools/dev-install.sh LIBDIR}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
mkdir -p "$lib" "$build/vestrano"
tar -C "$root" --exclude=./.git --exclude=./lib --exclude=./lib-native --exclude=./check \
  --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$build/vestrano" -xf -
R CMD INSTALL --no-test-load --library="$lib" "$@" "$build/vestrano" >"$build/install.log" 2>&1 ||
  { cat "$build/install.log"; exit 1; }
echo "installed into $lib"
