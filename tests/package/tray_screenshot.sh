#!/usr/bin/env bash
# The installed program in a tray: in a fresh Debian 12 (debootstrap, cached)
# with the package installed by apt, an ordinary user's X display (Xvfb) with
# a tray (trayer) runs the Exec line of /usr/share/applications/courlane.desktop,
# as a desktop menu would; the program's icon must then sit in the tray. Saves
# a screenshot of the display to docs/tray.png (or the path given).
# Needs root (debootstrap, chroot, namespaces) and the Debian archive for apt.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-docs/tray.png}"
. tests/package/fresh_debian.sh
fresh_require_root tray_screenshot
fail() { echo "tray_screenshot: FAILED: $*" >&2; exit 1; }

deb=$(scripts/package | tail -n1)
root="$PWD/build/fresh-tray/root"
user=mailer
fresh_root "$root" "$user"
cp "$deb" "$root/tmp/courlane.deb"
fresh_in "$root" apt-get update -qq
fresh_in "$root" apt-get install -y -qq --no-install-recommends /tmp/courlane.deb \
    xvfb xauth trayer xdotool imagemagick fonts-dejavu-core >build/fresh-tray.apt.log 2>&1 ||
    { tail -n 20 build/fresh-tray.apt.log; fail "apt install"; }

cat >"$root/tmp/tray.sh" <<'SCRIPT'
set -euo pipefail
Xvfb :5 -screen 0 320x48x24 -nolisten tcp >/dev/null 2>&1 &
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X5 ] && break; sleep 0.1; done
export DISPLAY=:5
trayer --edge top --align left --widthtype percent --width 100 --heighttype pixel --height 48 \
       --tint 0xdcdcdc --transparent true --alpha 0 --iconspacing 6 >/dev/null 2>&1 &
for _ in $(seq 100); do xdotool search --onlyvisible --class trayer >/dev/null && break; sleep 0.1; done
sleep 1
# The launcher's command, as a desktop runs it (it holds no field code).
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/courlane.desktop)
$exec_line 2>"$HOME/courlane.log" &
pid=$!
# The program's visible windows as "id x y width height".
windows() {
    for w in $(xdotool search --onlyvisible --class courlane 2>/dev/null); do
        geometry=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || continue  # gone meanwhile
        eval "$geometry"
        echo "$w $X $Y $WIDTH $HEIGHT"
    done
}
for _ in $(seq 150); do [ -n "$(windows)" ] && break; sleep 0.2; done
sleep 1
windows >"$HOME/windows.txt"
import -window root "$HOME/tray.png"
kill -TERM "$pid"; wait "$pid" || true
cat "$HOME/windows.txt"
# One window: the icon, small and inside the tray's bar; no window opened at start.
[ "$(wc -l <"$HOME/windows.txt")" -eq 1 ] &&
    read -r _ x y w h <"$HOME/windows.txt" && [ "$w" -le 48 ] && [ "$y" -lt 48 ] || {
    cat "$HOME/courlane.log" >&2; echo "the icon is not in the tray" >&2; exit 1; }
SCRIPT
fresh_as_user_netns "$root" "$user" /tmp/tray.sh || fail "no tray icon"
mkdir -p "$(dirname "$out")"
cp "$root/home/$user/tray.png" "$out"
rm -rf build/fresh-tray
echo "tray_screenshot: icon in the tray, screenshot at $out"
