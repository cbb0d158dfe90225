#!/usr/bin/env bash
# The README's first command in a fresh Debian 12 (debootstrap, cached): as an
# ordinary user with sudo, a clean clone's scripts/run installs what is
# missing, builds, grants the port-25 right and the hosts line through sudo,
# and ends with the program listening on 127.0.0.1 port 25 and the alias
# resolving; a second run finds both grants in place and asks sudo for nothing.
# Slow (it installs the build tools and builds the whole project), so CI does
# not run it. The packages are fetched first with scripts/deps over the
# machine's network (the Debian archive only); scripts/run itself runs in
# private PID and network namespaces, so its port 25 touches nothing outside.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/package/fresh_debian.sh
fresh_require_root check_source_run
fail() { echo "check_source_run: FAILED: $*" >&2; exit 1; }

repo="$PWD"
root="$PWD/build/fresh-source/root"
user=builder
echo "== fresh Debian 12 in $root, user $user with sudo"
fresh_root "$root" "$user" sudo
git clone -q "$repo" "$root/home/$user/courlane"
fresh_in "$root" chown -R "$user:$user" "/home/$user/courlane"
as_user="runuser -u $user -- env -i HOME=/home/$user USER=$user PATH=/usr/bin:/bin LANG=C.UTF-8"

echo "== scripts/deps run (apt over the machine's network)"
fresh_in "$root" $as_user bash -c 'cd ~/courlane && scripts/deps run' >build/fresh-source.deps.log 2>&1 ||
    { tail -n 20 build/fresh-source.deps.log; fail "scripts/deps run"; }

echo "== scripts/run twice, in private PID and network namespaces"
cat >"$root/tmp/source-run.sh" <<'SCRIPT'
set -uo pipefail
cd ~/courlane
run() {
    scripts/run >"$HOME/run$1.log" 2>&1 &
    pid=$!
    for _ in $(seq 1800); do
        ss -Hltn 'sport = :25' | grep -q '127.0.0.1:25' && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    tail -n 30 "$HOME/run$1.log" >&2
    echo "scripts/run did not end with the program listening on 127.0.0.1 port 25" >&2
    exit 1
}
stop() { kill -TERM "$pid"; wait "$pid"; }
run 1
getent hosts courlane | tee "$HOME/alias" | grep -qx '127.0.0.1 *courlane' ||
    { echo "courlane does not resolve to 127.0.0.1" >&2; exit 1; }
grep '^scripts/run:' "$HOME/run1.log"
stop
run 2
stop
if grep -q '^scripts/run: sudo' "$HOME/run2.log"; then
    echo "the second scripts/run asked sudo again" >&2
    exit 1
fi
echo "listening, alias: $(cat "$HOME/alias")"
SCRIPT
fresh_as_user_netns "$root" "$user" /tmp/source-run.sh || fail "scripts/run"
rm -rf build/fresh-source
echo "check_source_run: 1 passed, 0 failed"
