# Shared by the fresh-system checks: a Debian 12 root made by debootstrap, kept
# as a tarball in a cache folder so that later runs only unpack it, and a way to
# run commands in it inside private mount (and, for the program, PID and
# network) namespaces. Sourced, not run. Needs root.

# The cache of base systems; CI reuses it between runs on the same machine.
FRESH_CACHE="${COURLANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/courlane}"
# What the base holds beyond minbase: sudo for the ordinary user, the test
# upstream, and ip to bring loopback up in a new network namespace.
FRESH_INCLUDE="sudo,python3-aiosmtpd,iproute2,ca-certificates"

# The Debian mirror this machine's apt uses (deb822 sources first, then sources.list).
fresh_mirror() {
    local uri
    uri=$(awk 'tolower($1)=="uris:"{print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    if [ -z "$uri" ]; then
        uri=$(awk '$1=="deb"{for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; exit}}' \
              /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1 || true)
    fi
    [ -n "$uri" ] || { echo "no Debian mirror in this machine's apt sources" >&2; return 1; }
    echo "$uri"
}

# Prints the path of the cached base tarball, making it first when missing.
fresh_base_tarball() {
    local key tarball work mirror
    key=$(printf 'bookworm minbase %s' "$FRESH_INCLUDE" | sha256sum | cut -c1-12)
    tarball="$FRESH_CACHE/debian12-$key.tar"
    if [ ! -s "$tarball" ]; then
        mirror=$(fresh_mirror) || return 1
        mkdir -p "$FRESH_CACHE"
        work=$(mktemp -d "$FRESH_CACHE/debootstrap.XXXXXX")
        echo "== debootstrap of a Debian 12 base into the cache (once)" >&2
        if ! debootstrap --variant=minbase --include="$FRESH_INCLUDE" bookworm "$work/root" "$mirror" \
                >"$work/debootstrap.log" 2>&1; then
            tail -n 20 "$work/debootstrap.log" >&2
            rm -rf "$work"
            return 1
        fi
        rm -rf "$work/root/var/cache/apt/archives/"*.deb "$work/root/var/lib/apt/lists/"*_Packages
        tar -C "$work/root" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
        rm -rf "$work"
    fi
    echo "$tarball"
}

# Unpacks a fresh copy of the base into $1 and adds the ordinary user $2 (with
# password-less sudo when $3 is "sudo").
fresh_root() {
    local root="$1" user="$2" tarball
    tarball=$(fresh_base_tarball) || return 1
    rm -rf "$root"
    mkdir -p "$root"
    tar -C "$root" -xf "$tarball"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
        "$(hostname)" >"$root/etc/hosts"
    fresh_in "$root" useradd -m -s /bin/bash "$user"
    if [ "${3:-}" = sudo ]; then
        echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
        chmod 0440 "$root/etc/sudoers.d/$user"
    fi
}

# Runs a command as root in the root $1, in a private mount namespace (the
# machine's network: for apt only).
fresh_in() {
    local root="$1"
    shift
    unshare -m --propagation private -- /bin/sh -c '
        root="$1"; shift
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' sh "$root" "$@"
}

# Runs a shell script ($2) in the root $1 inside private mount, PID and network
# namespaces: only a loopback of its own, so port 25 there touches nothing outside.
fresh_in_netns() {
    local root="$1" script="$2"
    unshare -m -n -p --fork --propagation private -- /bin/sh -c '
        root="$1"; script="$2"
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs tmpfs "$root/run"
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 /bin/bash -c "ip link set lo up && $script"' sh "$root" "$script"
}

# Runs the script file $3 (a path inside the root $1) as the user $2 in
# private namespaces (fresh_in_netns), with a login-like environment: HOME,
# USER and an XDG_RUNTIME_DIR of the user's own.
fresh_as_user_netns() {
    local root="$1" user="$2" script="$3" uid
    uid=$(stat -c %u "$root/home/$user")
    fresh_in_netns "$root" "install -d -m 0700 -o $uid -g $uid /run/user/$uid &&
        runuser -u $user -- env -i HOME=/home/$user USER=$user XDG_RUNTIME_DIR=/run/user/$uid \
        PATH=/usr/bin:/bin LANG=C.UTF-8 bash $script"
}

# Ends the calling script with status 2 unless it runs as root.
fresh_require_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$1: needs root for debootstrap, chroot and namespaces" >&2
        exit 2
    fi
}
