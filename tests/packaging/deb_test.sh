#!/usr/bin/env bash
# The Debian package, made from the build as scripts/package makes it but under umask 000: its
# control fields, its files and their modes (unpacked into a scratch root with dpkg -x), the
# executable it installs, and lintian's verdict, which must hold no error.
#   deb_test.sh BUILD_DIR VERSION APP_ID EXECUTABLE WINDOW_MODULE
set -euo pipefail
# A builder's umask must not reach the package's modes.
umask 000
build=$1 version=$2 id=$3 executable=$4 module=$5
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
[[ $(field Description | head -n 1) == "OpenCode driver running the coding agent on many tasks at once" ]] ||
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
twice=$(sort <<<"$names" | uniq -d)
[[ -z "$twice" ]] || fail "Depends lists $twice more than once: $depends"
# Each library the executable or the window module needs, with the highest version either asks.
declare -A listed
while IFS= read -r item; do
  listed[${item%% *}]=$(sed -n 's/.*(>= \(.*\))$/\1/p' <<<"$item")
done < <(sed 's/, */\n/g' <<<"$depends")
mkdir -p "$tmp/shlibs/debian"
: >"$tmp/shlibs/debian/control"
for binary in "$executable" "$module"; do
  asked=$(cd "$tmp/shlibs" && dpkg-shlibdeps -O "$binary" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [[ -n "$asked" ]] || fail "dpkg-shlibdeps lists nothing for $binary"
  while IFS= read -r item; do
    name=${item%% *}
    least=$(sed -n 's/.*(>= \(.*\))$/\1/p' <<<"$item")
    [[ -v "listed[$name]" ]] || fail "Depends lacks $name, which $binary needs: $depends"
    [[ -z "$least" ]] || dpkg --compare-versions "${listed[$name]}" ge "$least" ||
      fail "Depends asks $name (>= ${listed[$name]}), $binary needs $least"
  done < <(sed 's/, */\n/g' <<<"$asked")
done
# Owned by root, the executable world-runnable, under /usr.
listing=$(dpkg-deb -c "$deb")
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/grovekeep$' <<<"$listing" ||
  fail "usr/bin/grovekeep is not root's 0755: $(grep bin/grovekeep <<<"$listing")"
if grep -vE ' root/root ' <<<"$listing"; then fail "files not owned by root"; fi
modes=$(grep -vE '^(drwxr-xr-x .*/|-rw-r--r-- .*[^/]|-rwxr-xr-x .* \./usr/bin/grovekeep)$' <<<"$listing" || true)
[[ -z "$modes" ]] || fail "modes other than 0755 for folders and programs, 0644 for files:"$'\n'"$modes"

dpkg -x "$deb" "$tmp/root"
check_installed_tree "$tmp/root" /usr "$version" "$id"
others=$(cd "$tmp/root" && find . -type f -not -path './usr/*')
[[ -z "$others" ]] || fail "files outside /usr: $others"

# Debian's own files: the copyright in its machine-readable form, naming the holder, and the
# changelog whose first entry is this version.
doc="$tmp/root/usr/share/doc/grovekeep"
head -n 1 "$doc/copyright" |
  grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in Debian's machine-readable format"
grep -qE '^Copyright: [0-9-]+ The Grovekeep developers$' "$doc/copyright" ||
  fail "the copyright file names no holder: $(cat "$doc/copyright")"
[[ $(zcat "$doc/changelog.gz" | head -n 1) == "grovekeep ($version) "* ]] ||
  fail "the changelog starts '$(zcat "$doc/changelog.gz" | head -n 1)'"

# Lintian's errors fail the package; its warnings are shown.
lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 ||
  fail "lintian: $(grep -v 'root privileges' "$tmp/lintian.log")"
grep -v 'root privileges' "$tmp/lintian.log" || true
echo "deb test: ok"
