#!/usr/bin/env bash
# The Windows zip on a machine with nothing else: unpacks it into an empty folder whose name
# holds a space and parentheses (as a second download gets) and letters outside the ANSI code
# page, runs its demo.cmd there under Wine and waits until the dashboard's API shows an order
# submitted by the loop the demo started.
#
#   tests/windows/zip_demo_test.sh build/win/forgeloom-<version>-windows-x86_64.zip
#
# Wine runs in a prefix of its own (build/win/wineprefix-zipdemo, copied from the build's
# prefix when there is one), so stopping its wineserver at the end ends every process the demo
# started and nothing else.
set -euo pipefail
zip=$(realpath "$1")
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$root/build/win/zip-demo"
folder="$scratch/forgeloom (1) démo ё"
log="$scratch/demo.log"

fail() {
  printf 'zip demo: %s\n' "$*" >&2
  [ -f "$log" ] && sed 's/^/  | /' "$log" >&2
  exit 1
}

export WINEPREFIX="$root/build/win/wineprefix-zipdemo" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  if [ -f "$root/build/win/wineprefix/system.reg" ]; then
    cp -a "$root/build/win/wineprefix" "$WINEPREFIX"
  else
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  fi
fi
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

rm -rf "$scratch"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
for name in forgeloom.exe velmorad-sim.exe demo.cmd demo-start.js MANUAL.txt \
  README.md LICENSE prometheus/forgeloom-rules.yml; do
  [ -f "$folder/$name" ] || fail "the zip holds no $name"
done
# cmd.exe loses labels in a batch file with bare LF line ends.
if grep -q $'[^\r]$' "$folder/demo.cmd"; then fail "demo.cmd has a line without CRLF"; fi

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
addr="127.0.0.1:$port"
# Started as an operator would: from its own folder, the address as the argument.
(cd "$folder" && exec /usr/lib/wine/wine64 cmd /c demo.cmd "$addr") >"$log" 2>&1 &
demo=$!

submitted=0
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  status=$(curl -s --max-time 5 "http://$addr/api/status" || true)
  submitted=$(printf '%s' "$status" | sed -n 's/^ *"submitted": *\([0-9][0-9]*\).*/\1/p')
  [ "${submitted:-0}" -gt 0 ] && break
  kill -0 "$demo" 2>/dev/null || fail "demo.cmd ended before an order was submitted"
  sleep 0.5
done
[ "${submitted:-0}" -gt 0 ] || fail "no order submitted within 120 s (last status: ${status:-none})"

# The chain and the worker's files lie under the unpacked folder, and the demo said where to look.
[ -f "$folder/demo/home/sim-state.json" ] || fail "no chain under the unpacked folder"
[ -f "$folder/demo/work/forgeloom-settings.json" ] || fail "no working folder under the unpacked folder"
grep -q "the loop is running; open http://$addr/" "$log" || fail "the demo did not print the address"
printf 'zip demo: %s order(s) submitted through the dashboard at %s\n' "$submitted" "$addr"
