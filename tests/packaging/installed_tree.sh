# Checks one installed copy of Grovekeep (sourced by install_test.sh and deb_test.sh):
#   check_installed_tree ROOT PREFIX VERSION APP_ID
# The files under ROOT/PREFIX are exactly the executable, the desktop entry, the hicolor icons and
# the AppStream metadata; the entry and the metadata pass Debian's validators; the entry's Exec
# names PREFIX/bin/grovekeep (quoted when the path needs it), which answers --version.
# Calls fail (defined by the caller) on the first fault.

check_installed_tree() {
  local root=$1 prefix=$2 version=$3 id=$4
  local tree="$root$prefix"
  local expected actual
  expected=$(printf '%s\n' bin/grovekeep "share/applications/$id.desktop" \
    "share/icons/hicolor/32x32/apps/$id.png" "share/icons/hicolor/48x48/apps/$id.png" \
    "share/icons/hicolor/64x64/apps/$id.png" "share/icons/hicolor/128x128/apps/$id.png" \
    "share/icons/hicolor/256x256/apps/$id.png" "share/metainfo/$id.metainfo.xml" | sort)
  actual=$(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [[ "$actual" == "$expected" ]] || fail "installed files under $tree:"$'\n'"$actual"
  [[ -x "$tree/bin/grovekeep" ]] || fail "bin/grovekeep is not executable"

  # Each icon is a PNG of the size its folder names: IHDR's width and height, big-endian.
  local size dims
  for size in 32 48 64 128 256; do
    dims=$(od -An -tu1 -j16 -N8 "$tree/share/icons/hicolor/${size}x${size}/apps/$id.png" |
      awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8}')
    [[ "$dims" == "${size}x${size}" ]] || fail "the ${size}x${size} icon is $dims"
  done

  local entry="$tree/share/applications/$id.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
  appstreamcli validate --no-net --strict "$tree/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli refused the metainfo"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
    "$tree/share/metainfo/$id.metainfo.xml" || fail "the metainfo does not launch $id.desktop"
  local key value
  for key in "Type=Application" "Name=Grovekeep" "Icon=$id" "Terminal=false" \
    "Categories=Development;" "StartupWMClass=$id"; do
    grep -qxF "$key" "$entry" || fail "the entry lacks $key"
  done
  grep -q '^Comment=.' "$entry" || fail "the entry has no Comment"

  # Exec as a launcher reads it: the string form's backslashes first, then the quoting, which for
  # a path is the shell's double quotes.
  local exec program
  exec=$(sed -n 's/^Exec=//p' "$entry")
  exec=${exec//\\\\/\\}
  eval "set -- $exec"
  program=$1
  [[ $# -eq 1 && "$program" == "$prefix/bin/grovekeep" ]] ||
    fail "Exec is '$(sed -n 's/^Exec=//p' "$entry")', not $prefix/bin/grovekeep"
  value=$("$root$program" --version) || fail "$root$program --version failed"
  [[ "$value" == "Grovekeep $version" ]] || fail "--version answered '$value'"
}
