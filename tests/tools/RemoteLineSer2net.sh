#!/usr/bin/env bash
# The tool over remote lines against real peers: ser2net (a serial device
# server) in front of the tool's simulator on a pseudo-terminal for tcp:// and
# rfc2217:// (whose line settings ser2net must apply to the pseudo-terminal),
# and pymodbus's Modbus/TCP server for modbus-tcp://. Each peer that is not
# installed is skipped (exit 77 when none is).
# Usage: RemoteLineSer2net.sh VELTRAMOR
set -euo pipefail

tool="$1"
# shellcheck source=SCRIPTDIR/../../scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/processes.sh"

work="$(mktemp -d)"
trap 'stop_background; rm -rf "$work"' EXIT

await_port() {
    wait_until 100 0.1 listening "$1" || { echo "nothing listens on port $1" >&2; exit 1; }
}

ran=0

if command -v ser2net >/dev/null; then
    "$tool" simulate --duration 60000 >"$work/sim.out" 2>&1 &
    remember_background "$!"
    for _ in $(seq 100); do
        grep -q '^device: ' "$work/sim.out" && break
        sleep 0.1
    done
    device="$(sed -n 's/^device: //p' "$work/sim.out")"
    [[ -n "$device" ]] || { echo "the simulator named no device" >&2; exit 1; }
    port="$(free_port)"
    telnet_port="$(free_port)"
    cat >"$work/ser2net.yaml" <<YAML
connection: &raw
  accepter: tcp,127.0.0.1,$port
  connector: serialdev,$device,9600n81,local
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet_port
  connector: serialdev,$device,9600n81,local
YAML
    ser2net -n -c "$work/ser2net.yaml" >"$work/ser2net.out" 2>&1 &
    remember_background "$!"
    await_port "$port"
    await_port "$telnet_port"

    # rfc2217://: the tool's rate and stop bits reach the pseudo-terminal
    # through ser2net while the connection lasts (a pseudo-terminal keeps no
    # parity, so that is not looked at)
    # (a time-out of 3 s: a loaded machine's ser2net may take its time to agree to the COM-port option)
    "$tool" poll --remote "rfc2217://127.0.0.1:$telnet_port" -b 19200 -s 2 -t 3000 -c 30 -i 100 -f csv 4x1 \
        >"$work/rfc2217.out" 2>&1 &
    poller=$!
    seen=""
    settings=""
    while kill -0 "$poller" 2>/dev/null; do
        settings="$(stty -F "$device" -a 2>/dev/null || true)"
        seen="${settings%%$'\n'*}"
        [[ "$seen" == *"speed 19200 baud"* ]] && break
        sleep 0.05
    done
    wait "$poller" || true # one read may fail, as above; the count below says how many did
    [[ "$seen" == *"speed 19200 baud"* ]] ||
        { cat "$work/rfc2217.out" >&2; echo "ser2net did not set 19200 baud: $seen" >&2; exit 1; }
    if ! grep -qw cstopb <<<"$settings" || grep -qw -- -cstopb <<<"$settings"; then
        echo "ser2net did not set two stop bits" >&2
        exit 1
    fi
    [[ "$(grep -c ',ok' "$work/rfc2217.out")" -ge 29 ]] ||
        { cat "$work/rfc2217.out" >&2; echo "rfc2217:// failed more than one read of 30" >&2; exit 1; }
    if grep ',ok' "$work/rfc2217.out" | grep -qv ',1000,ok'; then
        echo "rfc2217:// read a value the simulator does not hold" >&2
        exit 1
    fi
    for end in quiet frame; do
        # a read may fail (the device server hands over what its port held
        # when the connection began); a value that is not the device's never passes
        out="$("$tool" poll --remote "tcp://127.0.0.1:$port" --reply-end "$end" -c 2 -i 100 -f csv 4x1 1:0x1 || true)"
        echo "$out"
        # the first pass learns the tags; the second reads them from the device
        [[ "$(grep -c ',ok' <<<"$out")" -ge 2 ]] || { echo "tcp:// with --reply-end $end read no value" >&2; exit 1; }
    done
    # a server that is not there fails as a missing port does
    if "$tool" poll --remote "tcp://127.0.0.1:$(free_port)" 4x1 2>"$work/refused.err"; then
        echo "a refused connection was reported as success" >&2
        exit 1
    fi
    grep -q 'cannot open port' "$work/refused.err"
    ran=1
fi

if /usr/bin/python3 -c "import pymodbus" 2>/dev/null; then
    port="$(free_port)"
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/PymodbusTcpServer.py" "$port" >"$work/pymodbus.out" 2>&1 &
    remember_background "$!"
    await_port "$port"
    out="$("$tool" poll --remote "modbus-tcp://127.0.0.1:$port" -c 2 -i 100 -f csv 4x1 4x2)"
    echo "$out"
    grep -q ',4242,ok' <<<"$out" || { echo "modbus-tcp:// did not read 4242 from pymodbus" >&2; exit 1; }
    "$tool" write --remote "modbus-tcp://127.0.0.1:$port" 4x3=99
    out="$("$tool" poll --remote "modbus-tcp://127.0.0.1:$port" -c 2 -i 100 -f csv 4x3)"
    grep -q ',99,ok' <<<"$out" || { echo "the write over modbus-tcp:// did not reach pymodbus" >&2; exit 1; }
    ran=1
fi

[[ $ran -eq 1 ]] || exit 77
echo "remote lines against ser2net and pymodbus: passed"
