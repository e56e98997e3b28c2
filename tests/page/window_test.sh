#!/usr/bin/env bash
# Starts the real executable with a display (run under xvfb-run): the window
# exists hidden first, is then shown (by the page or the core's fallback),
# and a screenshot of it shows the page's background colour over most of it.
set -euo pipefail
exe=$1
shot_tool=$2
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export XDG_DATA_HOME="$tmp/data" HOME="$tmp/home" GROVEKEEP_PORT=0
# A virtual display has no GPU, and a test container may not allow WebKit's sandbox.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME"
fail() { echo "FAIL: $*"; tail -n 20 "$tmp/err" || true; exit 1; }

"$exe" >"$tmp/out" 2>"$tmp/err" &
pid=$!

map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
# The toplevel titled "Grovekeep" (GTK's hidden leader window carries only the class).
window_id() { xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Grovekeep\":" {print $1; exit}'; }

id=""
for _ in $(seq 1 200); do
  id=$(window_id)
  [[ -n "$id" ]] && break
  sleep 0.05
done
[[ -n "$id" ]] || fail "no Grovekeep window"
first=$(map_state "$id")
[[ "$first" == IsUnMapped ]] || fail "window was $first when it appeared, not hidden"

state=""
for _ in $(seq 1 200); do
  state=$(map_state "$id")
  [[ "$state" == IsViewable ]] && break
  sleep 0.05
done
[[ "$state" == IsViewable ]] || fail "window $id never shown (state $state)"
# The page draws while the window is hidden and asks for it itself; the core's 4-second fallback
# is only for a page that never does.
grep -q "\[window\] shown at the page's request" "$tmp/err" || fail "the page did not show the window"

# A dock groups the window under the installed desktop entry by its class, and shows its icon:
# both halves of WM_CLASS are the entry's id, and the icon comes at every size the window carries
# (GTK leaves the 256-pixel one out of the X property, which docks do not draw that large).
app_id=dev.grovekeep.app
class=$(xprop -id "$id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')
[[ "$class" == "\"$app_id\", \"$app_id\"" ]] || fail "WM_CLASS is '$class', not $app_id"
sizes=$(xprop -id "$id" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)):.*/\1x\2/p' |
  sort -n | paste -sd ' ')
[[ "$sizes" == "32x32 48x48 64x64 128x128" ]] || fail "the window's icons are '$sizes'"
# Pixels, not an empty frame: xprop's 32c form gives the raw cardinals (width, height, then ARGB
# pixels, one icon after the other); the 32-pixel icon has opaque pixels.
opaque=$(xprop -id "$id" -notype 32c _NET_WM_ICON | sed -n 's/^_NET_WM_ICON = //p' | awk -F', ' '
  {for (i = 1; i < NF; i += 2 + $i * $(i + 1)) if ($i == 32) {
     n = 0; for (p = i + 2; p < i + 2 + 32 * 32; ++p) n += ($p >= 4278190080); print n; exit}}')
[[ "${opaque:-0}" -gt 0 ]] || fail "the 32-pixel icon has no opaque pixel"

geometry=$(xwininfo -id "$id")
x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
w=$(sed -n 's/^ *Width: *//p' <<<"$geometry")
h=$(sed -n 's/^ *Height: *//p' <<<"$geometry")
[[ "$w" -ge 1280 && "$h" -ge 820 ]] || fail "window is ${w}x${h}, expected 1280x820"

# The page's background (the default theme) must cover most of the window once it is drawn.
share=0
for _ in $(seq 1 40); do
  share=$("$shot_tool" "$tmp/window.png" "$x" "$y" "$w" "$h" 0a0c10)
  awk -v s="$share" 'BEGIN {exit !(s >= 0.3)}' && break
  sleep 0.25
done
awk -v s="$share" 'BEGIN {exit !(s >= 0.3)}' || fail "the page is not on screen (background share $share)"
# Kept for a person to look at when the caller names a folder.
if [[ -n "${SCREENSHOT_DIR:-}" ]]; then
  mkdir -p "$SCREENSHOT_DIR"
  cp "$tmp/window.png" "$SCREENSHOT_DIR/window.png"
fi

# Website data (local storage) lives in the app data folder, not in WebKit's default place.
[[ -d "$XDG_DATA_HOME/dev.grovekeep.app/webview" ]] || fail "no website data folder in the app data folder"
[[ ! -e "$HOME/.local/share/grovekeep" ]] || fail "WebKit wrote to its default data folder"

# Without a GPU render node the engine paints with the CPU, not through Mesa's software GL.
web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n 1)
[[ -n "$web" ]] || fail "no web process under the core"
painting=$(tr '\0' '\n' <"/proc/$web/environ" | sed -n 's/^WEBKIT_SKIA_ENABLE_CPU_RENDERING=//p')
if compgen -G "/dev/dri/renderD*" >/dev/null && [[ "${LIBGL_ALWAYS_SOFTWARE:-0}" == 0 ]]; then
  [[ -z "$painting" ]] || fail "CPU painting chosen on a machine with a GPU"
else
  [[ "$painting" == 1 ]] || fail "the engine paints through software GL (WEBKIT_SKIA_ENABLE_CPU_RENDERING='$painting')"
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
echo "window test: ok (background share $share)"
