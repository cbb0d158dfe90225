# The hosts alias rule that the program applies, in POSIX shell for the
# maintainer scripts (which embed this file) and scripts/run (which sources it).
# A line names courlane when one of its host-name fields (after the address,
# before any "#") is exactly "courlane"; only the first such line counts, and
# it is right when its address is 127.0.0.1.

# hosts_alias_state FILE: 0 when FILE holds a right alias line, 1 when no line
# names courlane (or there is no FILE), 2 when the first line naming courlane
# gives another address.
hosts_alias_state() {
    [ -e "$1" ] || return 1
    awk -v addr=127.0.0.1 '
        {
            sub(/\r$/, "")
            line = $0
            sub(/#.*/, "", line)
            n = split(line, field, /[ \t\v\f]+/)
            first = (field[1] == "") ? 2 : 1
            for (i = first + 1; i <= n; i++) {
                if (field[i] == "courlane") {
                    found = 1
                    exit (field[first] == addr) ? 0 : 2
                }
            }
        }
        END { if (!found) exit 1 }' "$1"
}

# hosts_alias_append FILE: adds "127.0.0.1<TAB>courlane" as a line of its own
# at the end of FILE; nothing before it changes.
hosts_alias_append() {
    if [ -s "$1" ] && [ "$(tail -c 1 "$1" | wc -l)" -eq 0 ]; then
        printf '\n' >>"$1"
    fi
    printf '127.0.0.1\tcourlane\n' >>"$1"
}

# hosts_alias_remove FILE: drops the first line that is exactly the one
# hosts_alias_append adds; every other line stays as it was.
hosts_alias_remove() {
    [ -e "$1" ] || return 0
    hosts_tmp=$(mktemp "$1.courlane.XXXXXX") || return 1
    awk 'done || ($0 != "127.0.0.1\tcourlane" && $0 != "127.0.0.1\tcourlane\r") { print; next }
         { done = 1 }' "$1" >"$hosts_tmp"
    # Written in place: keeps the owner and mode, and works where the file
    # is a mount point of its own.
    if ! cmp -s "$hosts_tmp" "$1"; then
        cat "$hosts_tmp" >"$1"
    fi
    rm -f "$hosts_tmp"
}
