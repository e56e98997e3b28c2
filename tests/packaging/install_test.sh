#!/usr/bin/env bash
# The user's install: a fresh configure installs under ~/.local unless a prefix is given, and
# `cmake --install BUILD --prefix P` (into a scratch prefix whose path has a space, as a home
# folder may) puts exactly the application's files under P, valid for the desktop.
#   install_test.sh SOURCE_DIR BUILD_DIR VERSION APP_ID
set -euo pipefail
source_dir=$1 build=$2 version=$3 id=$4
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
source "$here/installed_tree.sh"

# The default prefix, read from a configure of the smallest part of the tree.
prefix_of_configure() {
  local dir=$tmp/configure-$RANDOM
  HOME="$tmp/home" cmake -S "$source_dir" -B "$dir" -G Ninja -DGROVEKEEP_ONLY=support \
    -DGROVEKEEP_TESTS=OFF -DGROVEKEEP_BENCH=OFF "$@" >"$tmp/configure.log" 2>&1 ||
    fail "configure failed: $(tail -n 5 "$tmp/configure.log")"
  sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$dir/CMakeCache.txt"
}
[[ $(prefix_of_configure) == "$tmp/home/.local" ]] || fail "the default prefix is not ~/.local"
[[ $(prefix_of_configure -DCMAKE_INSTALL_PREFIX=/opt/gk) == /opt/gk ]] ||
  fail "a prefix the user gave was not kept"

prefix="$tmp/user home/.local"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  fail "the install failed: $(tail -n 5 "$tmp/install.log")"
check_installed_tree "" "$prefix" "$version" "$id"
echo "install test: ok"
