# Checks one installed copy of Grovekeep (sourced by install_test.sh and deb_test.sh):
#   check_installed_tree ROOT PREFIX VERSION APP_ID
# The files under ROOT/PREFIX are exactly the executable, the desktop entry, the hicolor icons,
# the AppStream metadata, the manual page, the copyright file and the changelog; every folder is
# 0755, the executable 0755 and every other file 0644; the entry and the metadata pass Debian's
# validators; the entry's Exec names PREFIX/bin/grovekeep (quoted and escaped when the path needs
# it), which answers --version; the manual page lists the options --help lists, with their texts.
# Calls fail (defined by the caller) on the first fault.

# A desktop entry's string value as a launcher reads it, before the Exec quoting: \s, \n, \t, \r
# and \\ are its escapes.
desktop_string() {
  local in=$1 out="" c
  while [[ -n "$in" ]]; do
    c=${in:0:1}
    if [[ "$c" == '\' ]]; then
      case ${in:1:1} in
        s) out+=' ' ;;
        n) out+=$'\n' ;;
        t) out+=$'\t' ;;
        r) out+=$'\r' ;;
        '\') out+='\' ;;
        *) fail "the entry's value '$1' holds an unknown escape" ;;
      esac
      in=${in:2}
    else
      out+=$c
      in=${in:1}
    fi
  done
  printf '%s' "$out"
}

# The options of --help's usage and of the manual page's OPTIONS, one "term|text" line each.
usage_options() {
  awk '/^Options:/ { on = 1; next }
       on && /^$/ { exit }
       on && /^  -/ {
         if (entry != "") print entry
         line = substr($0, 3); gap = index(line, "  ")
         if (gap == 0) { entry = line "|" } else {
           text = substr(line, gap); sub(/^ +/, "", text); entry = substr(line, 1, gap - 1) "|" text
         }
         next
       }
       on { sub(/^ +/, ""); entry = entry (entry ~ /\|$/ ? "" : " ") $0 }
       END { if (entry != "") print entry }'
}
manual_options() {
  awk '/^\.SH OPTIONS/ { on = 1; next }
       on && /^\.SH/ { exit }
       on && /^\.TP/ { getline term; getline text; sub(/^\.B /, "", term); print term "|" text }' |
    sed 's/\\-/-/g'
}

check_installed_tree() {
  local root=$1 prefix=$2 version=$3 id=$4
  local tree="$root$prefix"
  local expected actual
  expected=$(printf '%s\n' bin/grovekeep "share/applications/$id.desktop" \
    "share/icons/hicolor/32x32/apps/$id.png" "share/icons/hicolor/48x48/apps/$id.png" \
    "share/icons/hicolor/64x64/apps/$id.png" "share/icons/hicolor/128x128/apps/$id.png" \
    "share/icons/hicolor/256x256/apps/$id.png" "share/metainfo/$id.metainfo.xml" \
    share/man/man1/grovekeep.1.gz share/doc/grovekeep/copyright \
    share/doc/grovekeep/changelog.gz | sort)
  actual=$(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [[ "$actual" == "$expected" ]] || fail "installed files under $tree:"$'\n'"$actual"

  local modes
  modes=$(cd "$tree" && find . \( \( -type d -not -perm 0755 \) -o \
    \( -type f -path ./bin/grovekeep -not -perm 0755 \) -o \
    \( -type f -not -path ./bin/grovekeep -not -perm 0644 \) \) -printf '%m %p\n')
  [[ -z "$modes" ]] || fail "modes other than 0755 for folders and programs, 0644 for files:"$'\n'"$modes"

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

  # Exec as a launcher reads it: the string form's escapes first, then the quoting, which for a
  # path is the shell's double quotes, and last the field codes, of which a path holds only %%.
  local exec program
  exec=$(desktop_string "$(sed -n 's/^Exec=//p' "$entry")")
  eval "set -- $exec"
  program=${1//%%/%}
  [[ $# -eq 1 && "$program" == "$prefix/bin/grovekeep" ]] ||
    fail "Exec is '$(sed -n 's/^Exec=//p' "$entry")', not $prefix/bin/grovekeep"
  value=$("$root$program" --version) || fail "$root$program --version failed"
  [[ "$value" == "Grovekeep $version" ]] || fail "--version answered '$value'"

  local usage manual
  usage=$("$root$program" --help | usage_options) || fail "$root$program --help failed"
  manual=$(zcat "$tree/share/man/man1/grovekeep.1.gz" | manual_options)
  [[ -n "$usage" && "$usage" == "$manual" ]] ||
    fail "the manual page's options differ from --help's:"$'\n'"$manual"$'\n'"--help:"$'\n'"$usage"
  grep -qF "$(zcat "$tree/share/man/man1/grovekeep.1.gz" | sed -n '/^\.SH FILES/{n;p}' | sed 's/\\-/-/g')" \
    <("$root$program" --help | tr '\n' ' ') || fail "the manual page's files differ from --help's"
}
