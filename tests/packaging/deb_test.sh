#!/usr/bin/env bash
# The Debian package, made from the build as scripts/package makes it: its control fields, its
# files (unpacked into a scratch root with dpkg -x) and the executable it installs.
#   deb_test.sh BUILD_DIR VERSION APP_ID
set -euo pipefail
build=$1 version=$2 id=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
source "$here/installed_tree.sh"

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 20 "$tmp/cpack.log")"
arch=$(dpkg --print-architecture)
deb="$tmp/out/grovekeep_${version}_${arch}.deb"
[[ -f "$deb" ]] || fail "no $deb: $(ls "$tmp/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == grovekeep ]] || fail "Package is $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version is $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is $(field Architecture)"
[[ $(field Section) == devel ]] || fail "Section is $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ $(field Description | head -n 1) == "Grovekeep — an OpenCode driver" ]] ||
  fail "Description starts '$(field Description | head -n 1)'"
# What it needs at run time: the window's WebKitGTK and GTK (the module's libraries, which the
# executable carries), the core's own libraries, and git; opencode is the person's own.
depends=$(field Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for package in git libwebkit2gtk-4.1-0 libgtk-3-0 libc6 libstdc++6 libsqlite3-0 libcurl4 \
  libsodium23; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done
if grep -q opencode <<<"$depends"; then fail "Depends names opencode: $depends"; fi
# Owned by root, the executable world-runnable, under /usr.
listing=$(dpkg-deb -c "$deb")
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/grovekeep$' <<<"$listing" ||
  fail "usr/bin/grovekeep is not root's 0755: $(grep bin/grovekeep <<<"$listing")"
if grep -vE ' root/root ' <<<"$listing"; then fail "files not owned by root"; fi

dpkg -x "$deb" "$tmp/root"
check_installed_tree "$tmp/root" /usr "$version" "$id"
others=$(cd "$tmp/root" && find . -type f -not -path './usr/*')
[[ -z "$others" ]] || fail "files outside /usr: $others"
echo "deb test: ok"
