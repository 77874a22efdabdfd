# shellcheck shell=bash
# Sourced by the scripts that start programs in the background: a record of
# them to stop on exit, a bounded wait for one to become ready, and the end of
# a temporary Wine prefix's server.
#
#   source "$root/scripts/lib/processes.sh"
#   some_program & remember_background "$!"
#   wait_until 100 0.05 grep -qs '^ready$' "$log" || { echo "not ready"; exit 1; }
#   wait_until 100 0.1 listening "$port" || { echo "nothing listens"; exit 1; }
#   trap 'stop_background; rm -rf "$work"' EXIT

background_pids=()

# Records a background process, to be stopped by stop_background.
remember_background() {
    background_pids+=("$1")
}

# Stops every recorded process and waits for each, whatever state it is in.
stop_background() {
    local pid
    for pid in "${background_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${background_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    background_pids=()
}

# wait_until TRIES SECONDS COMMAND...: runs COMMAND until it succeeds, sleeping
# SECONDS between tries; fails once it has failed TRIES times.
wait_until() {
    local tries="$1" pause="$2" tried=0
    shift 2
    until "$@"; do
        tried=$((tried + 1))
        if [[ $tried -ge $tries ]]; then
            return 1
        fi
        sleep "$pause"
    done
}

# A TCP port on the loopback address that nothing listens on now.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# listening PORT: whether something listens on the port, from the kernel's
# table of listening sockets rather than by connecting (a probe connection
# would hold a device server's serial port for a while after it closed).
listening() {
    local hex
    hex="$(printf '%04X' "$1")"
    awk -v port="$hex" '$4 == "0A" && substr($2, index($2, ":") + 1) == port {found = 1} END {exit !found}' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Ends the Wine server of WINEPREFIX, if that prefix was made, and waits for it
# (at most 30 s), so that the prefix can be removed.
stop_wine_server() {
    if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
        wineserver -k 2>/dev/null || true
        timeout 30 wineserver -w 2>/dev/null || true
    fi
}
