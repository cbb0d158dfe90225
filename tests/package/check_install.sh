#!/usr/bin/env bash
# The Debian package, checked as a user meets it:
#  1. lintian reports no error; the installed desktop entry, AppStream data
#     and manual page are valid;
#  2. in a fresh Debian 12 (debootstrap, cached), apt installs the built file,
#     pulling only Debian packages; the install grants the port-25 right and
#     adds the hosts line;
#  3. there, in private PID and network namespaces, an ordinary user starts
#     the program with no sudo and no setcap: it listens on 127.0.0.1 port 25,
#     then holds the port-25 right no more, creates its settings file in ~/.config/courlane/ and, in fixed mode,
#     relays a message sent to courlane:25 to a test SMTP server;
#  4. removing the package leaves the settings and the hosts line; purging it
#     gives back /etc/hosts exactly as it was before the install.
# Needs root (debootstrap, chroot, namespaces) and the Debian archive for apt.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/package/fresh_debian.sh
fresh_require_root check_install

fail() { echo "check_install: FAILED: $*" >&2; exit 1; }

deb=$(scripts/package | tail -n1)
echo "== $deb"

echo "== lintian"
lintian --tag-display-limit 0 "$deb" 2>&1 | tee build/lintian.log | grep -v '^running with root' || true
grep -q '^E: ' build/lintian.log && fail "lintian reports errors"

echo "== installed files"
dest=build/install-check
rm -rf "$dest"
DESTDIR="$PWD/$dest" cmake --install build --prefix /usr >/dev/null
desktop-file-validate "$dest/usr/share/applications/courlane.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$dest/usr/share/metainfo/org.example.courlane.metainfo.xml" ||
    fail "AppStream data"
man_text=$(MANWIDTH=80 man -l "$dest/usr/share/man/man1/courlane.1.gz" 2>build/man.log)
[ ! -s build/man.log ] || { cat build/man.log; fail "the manual page renders with warnings"; }
for section in NAME SYNOPSIS DESCRIPTION MODES FILES SETTINGS SIGNALS DIAGNOSTICS; do
    grep -q "^$section" <<<"$man_text" || fail "the manual page lacks $section"
done

root="$PWD/build/fresh-install/root"
user=mailer
echo "== fresh Debian 12 in $root"
fresh_root "$root" "$user"
cp "$root/etc/hosts" build/fresh-install/hosts.before
cp "$deb" "$root/tmp/courlane.deb"

echo "== apt install ./courlane.deb (the archive is the only source)"
fresh_in "$root" apt-get update -qq
fresh_in "$root" apt-get install -y --no-install-recommends /tmp/courlane.deb \
    >build/fresh-install/apt.log 2>&1 || { tail -n 30 build/fresh-install/apt.log; fail "apt install"; }
grep -E '^(Get|Selecting|Setting up)' build/fresh-install/apt.log | grep -c Setting | xargs echo "packages set up:"
local_pkgs=$(fresh_in "$root" apt list --installed 2>/dev/null | grep -F ',local]' | cut -d/ -f1 | tr '\n' ' ')
[ "$local_pkgs" = "courlane " ] || fail "packages from outside the archive: $local_pkgs"
fresh_in "$root" getcap /usr/bin/courlane | grep -q 'cap_net_bind_service=ep' ||
    fail "no port-25 right on /usr/bin/courlane"
grep -qP '^127\.0\.0\.1\tcourlane$' "$root/etc/hosts" || fail "no hosts line"

echo "== the program as $user, in private PID and network namespaces"
cat >"$root/tmp/run-as-user.sh" <<'SCRIPT'
set -euo pipefail
cfg="$HOME/.config/courlane/courlane.cfg"
listening() { ss -Hltn 'sport = :25' | grep -q '127.0.0.1:25'; }
start() {
    courlane 2>>"$HOME/courlane.log" &
    pid=$!
    for _ in $(seq 300); do listening && return 0; kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    cat "$HOME/courlane.log" >&2
    echo "the program does not listen on 127.0.0.1 port 25" >&2
    return 1
}
stop() { kill -TERM "$pid"; wait "$pid" || true; }
# Once listening, no thread of the program holds the port-25 right any more.
bind_right_dropped() {
    local status set value
    for status in /proc/"$pid"/task/*/status; do
        for set in CapEff CapPrm; do
            value=$(awk -v k="$set:" '$1 == k { print $2 }' "$status" 2>/dev/null) || true
            # A thread that ended meanwhile holds nothing.
            [ -n "$value" ] || [ -e "$status" ] || continue 2
            [[ $value =~ ^[0-9a-f]+$ ]] || { echo "$status: no $set" >&2; return 1; }
            if (( (16#$value >> 10) & 1 )); then
                echo "$status: $set still holds the port-25 right ($value)" >&2
                return 1
            fi
        done
    done
}

[ ! -e "$cfg" ] || { echo "settings exist before the first start" >&2; exit 1; }
start
bind_right_dropped || exit 1
stop
[ -s "$cfg" ] || { echo "no settings file at $cfg" >&2; exit 1; }

# Fixed mode towards a test SMTP server on this namespace's loopback.
printf 'Server.DirectTunnellingMode=FALSE\r\nServer.ModeTunnelling=TRUE\r\n' >>"$cfg"
printf 'Server.TX.Addr=127.0.0.1\r\nServer.TX.Port=2525\r\n' >>"$cfg"
PYTHONUNBUFFERED=1 python3 -m aiosmtpd -n -l 127.0.0.1:2525 -c aiosmtpd.handlers.Debugging >"$HOME/upstream.log" 2>&1 &
upstream=$!
for _ in $(seq 150); do ss -Hltn 'sport = :2525' | grep -q 2525 && break; sleep 0.2; done
start
python3 - <<'PY'
import smtplib
from email.message import EmailMessage
m = EmailMessage()
m["From"], m["To"], m["Subject"] = "me@example.test", "you@example.test", "through courlane"
m.set_content("hello")
with smtplib.SMTP("courlane", 25, timeout=30) as s:
    s.send_message(m)
PY
stop
kill "$upstream"; wait "$upstream" || true
grep -q 'Subject: through courlane' "$HOME/upstream.log" || {
    cat "$HOME/upstream.log" "$HOME/courlane.log" >&2; echo "the test server got no message" >&2; exit 1; }
echo "relayed: $(grep -c 'Subject: through courlane' "$HOME/upstream.log") message"
SCRIPT
fresh_as_user_netns "$root" "$user" /tmp/run-as-user.sh || fail "the program as $user"
cfg="$root/home/$user/.config/courlane/courlane.cfg"
[ ! -e "$root/usr/bin/courlane.cfg" ] || fail "settings written beside the installed program"

echo "== apt remove, then purge"
fresh_in "$root" apt-get remove -y -qq courlane >/dev/null
[ -s "$cfg" ] || fail "removing the package lost the user's settings"
grep -qP '^127\.0\.0\.1\tcourlane$' "$root/etc/hosts" || fail "removing the package dropped the hosts line"
fresh_in "$root" dpkg --purge courlane >/dev/null
[ -s "$cfg" ] || fail "purging the package touched the user's settings"
cmp "$root/etc/hosts" build/fresh-install/hosts.before || fail "purge did not give /etc/hosts back as it was"
[ ! -e "$root/var/lib/courlane" ] || fail "purge left /var/lib/courlane"

rm -rf build/fresh-install
echo "check_install: 1 passed, 0 failed"
