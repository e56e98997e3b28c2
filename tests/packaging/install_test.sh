#!/usr/bin/env bash
# The user's install: a fresh configure installs under ~/.local unless a prefix is given, and
# `cmake --install BUILD --prefix P` (into a scratch prefix whose path has a space, as a home
# folder may, and into one whose path holds a tab, a line break and the characters the desktop
# entry's Exec quotes) puts exactly the application's files under P, valid for the desktop, with
# their modes whatever the umask; a prefix the entry cannot name is refused before any file is
# put in place.
#   install_test.sh SOURCE_DIR BUILD_DIR VERSION APP_ID
set -euo pipefail
# The modes of what the install makes must not come from the installer's umask.
umask 000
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

for prefix in "$tmp/user home/.local" "$tmp"$'/odd\tname\nline "q" $v `b` 100%/.local'; do
  cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    fail "the install failed: $(tail -n 5 "$tmp/install.log")"
  check_installed_tree "" "$prefix" "$version" "$id"
done

refused="$tmp"$'/control\x01char/.local'
if cmake --install "$build" --prefix "$refused" >"$tmp/install.log" 2>&1; then
  fail "an install into a prefix holding a control character was not refused"
fi
# CMake wraps its messages.
tr -s ' \n' '  ' <"$tmp/install.log" |
  grep -qF "holds a control character (code 1), which a desktop entry cannot name" ||
  fail "the refusal reads: $(tail -n 8 "$tmp/install.log")"
[[ ! -e "$tmp/control"$'\x01'"char" ]] || fail "the refused install put files in place"
echo "install test: ok"
