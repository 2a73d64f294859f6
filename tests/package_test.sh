#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build, checked by lintian,
# unpacked into a scratch root, its menu entry, AppStream file and icons checked, and the
# installed program run from a folder its user cannot write (so it keeps its files in the user's
# folders): help, the file road, and a start at login ("--background") on the tray road under a
# private X server with a tray.
#
#   tests/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

# The packages.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pkg/quillmaren-companion_*.deb)
tools=$(ls "$work"/pkg/quillmaren-companion-devtools_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libgtk-3-0' <<<"$depends" || fail "no dependencies read from the shared libraries: $depends"
grep -q 'libsecret-1-0' <<<"$depends" || fail "libsecret is not a dependency: $depends"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
grep -q 'devserver\|shotgen' <<<"$contents" && fail "the program's package holds a development tool"
for module in desktop window; do
  grep -qx "./usr/lib/quillmaren-companion/libquillmaren-$module.so" <<<"$contents" || fail "no $module module in the package"
done
tool_contents=$(dpkg-deb -c "$tools" | awk '{print $NF}')
grep -qx './usr/bin/quillmaren-devserver' <<<"$tool_contents" || fail "no devserver in the tools package"
grep -qx './usr/bin/quillmaren-shotgen' <<<"$tool_contents" || fail "no shotgen in the tools package"
recommends=$(dpkg-deb -f "$deb" Recommends)
for want in 'gnome-keyring | keepassxc' 'fonts-noto-cjk | fonts-nanum' 'xdg-utils'; do
  grep -qF "$want" <<<"$recommends" || fail "does not recommend $want: $recommends"
done
# Debian's checks: no error (warnings and hints are left to judgement).
lintian --fail-on error --no-tag-display-limit "$deb" "$tools" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }

# Unpacked into a scratch root.
root="$work/root"
dpkg -x "$deb" "$root"
exe="$root/usr/bin/quillmaren-companion"
[ -x "$exe" ] || fail "no program at /usr/bin/quillmaren-companion"
# The desktop libraries come with the module alone: the roads without a desktop never load them.
needed=$(readelf -d "$exe" | awk '/NEEDED/ {print $NF}')
grep -E 'gtk|webkit|ayatana|notify' <<<"$needed" && fail "the program itself needs a desktop library"
desktop="$root/usr/share/applications/quillmaren-companion.desktop"
desktop-file-validate "$desktop" || fail "the menu entry is not valid"
grep -qx 'Categories=Game;Utility;' "$desktop" || fail "categories"
grep -q '^Name\[ko\]=' "$desktop" && grep -q '^Comment\[ko\]=' "$desktop" || fail "no Korean name or comment"
for n in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${n}x${n}/apps/quillmaren-companion.png"
  [ -f "$icon" ] || fail "no ${n}x${n} icon"
  # PNG width and height: big-endian at bytes 16 and 20.
  [ "$(od -An -tu4 --endian=big -j16 -N8 "$icon" | xargs)" = "$n $n" ] || fail "the ${n}x${n} icon has another size"
done
[ -f "$root/usr/share/doc/quillmaren-companion/읽어보기.md" ] || fail "no Korean guide"
for f in copyright changelog.gz; do
  [ -f "$root/usr/share/doc/quillmaren-companion/$f" ] || fail "no $f"
done
metainfo="$root/usr/share/metainfo/invalid.quillmaren.companion.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metainfo"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "the AppStream metainfo is not valid"; }

# The installed copy runs as a user who cannot write its folder. Root can write anywhere, so
# when the test runs as root the program runs as "nobody".
chmod 755 "$work"
chmod -R a-w "$root/usr"
home="$work/home"
mkdir -p "$home" "$work/run" "$work/shots"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody: "$home" "$work/run" "$work/shots"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qc-no-bus "$@"
}

help=$(run "${as_user[@]}" "$exe" --help) || fail "--help exited $?"
[[ "$help" == "QuillmarenSnapshot Companion v"* ]] || fail "--help printed: $help"
[ -z "$(ls -A "$home")" ] || fail "--help wrote into the home folder"

# The file road: a file that is no PNG is skipped and logged under the user's data folder.
echo "not an image" >"$work/shots/a.png"
chmod a+r "$work/shots/a.png"
out=$(cd "$work/shots" && run "${as_user[@]}" "$exe" a.png) || fail "the file road exited $?: $out"
data="$home/.local/share/quillmaren-companion"
grep -q '건너뜀 a.png: PNG 아님' "$data/output/companion.log" || fail "no log under $data/output: $out"
[ -f "$data/output/state.json" ] || fail "no state.json under $data/output"

# The user's .env is read; with XDG variables the folders follow them.
mkdir -p "$home/conf/quillmaren-companion"
echo 'OUTPUT_DIR=mine' >"$home/conf/quillmaren-companion/.env"
[ -z "${as_user[*]}" ] || chown -R nobody: "$home"
(cd "$work/shots" && run XDG_CONFIG_HOME="$home/conf" XDG_DATA_HOME="$home/data" "${as_user[@]}" "$exe" a.png) >/dev/null ||
  fail "the file road with XDG folders failed"
[ -f "$home/data/quillmaren-companion/mine/companion.log" ] || fail "OUTPUT_DIR of the user's .env was not taken"

# A start at login: the tray road on a private X server with a tray (trayer; no
# StatusNotifierItem host, so the XEmbed icon). The icon appears, no window is shown, and the
# program goes on running until it is ended.
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
DISPLAY=$display trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --transparent false --expand true >/dev/null 2>&1 &
pids+=($!)
sleep 1
# The program writes its own process id, so that it alone is ended at the close.
run DISPLAY="$display" WOW_SCREENSHOTS_DIR="$work/shots" QUILLMAREN_URL=http://127.0.0.1:9 "${as_user[@]}" \
  dbus-run-session -- sh -c 'echo $$ >"$1"; exec "$2" --background' sh "$work/run/companion.pid" "$exe" \
  >"$work/tray.log" 2>&1 &
session=$!
pids+=($session)
log="$data/output/companion.log"
waitfor() {  # a command, tried for up to 20 s
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The XEmbed icon's window (the toolkit's own leader window has the class "Quillmaren-companion").
icon() { DISPLAY=$display xwininfo -root -tree | grep -q '("quillmaren-companion" "quillmaren-companion")'; }
waitfor icon || { cat "$work/tray.log" >&2; fail "the tray icon did not appear"; }
waitfor grep -q '감시 중: ' "$log" || { cat "$work/tray.log" >&2; fail "the tray road does not watch"; }
grep -q -- '--background' "$log" && fail "--background was taken as a file name"
if DISPLAY=$display xwininfo -name "Quillmaren Companion" 2>/dev/null | grep -q 'IsViewable'; then
  fail "the status window is shown at a start at login"
fi
kill -TERM "$(cat "$work/run/companion.pid")"
wait "$session" || fail "the program ended with $? after SIGTERM"
[ "$(tail -1 "$log" | cut -d' ' -f3-)" = "종료" ] || fail "the log does not end with 종료: $(tail -1 "$log")"
echo "package_test: $(basename "$deb") and $(basename "$tools") install and run"
