#!/usr/bin/env bash
# The installer and the Windows service under Wine, in a prefix of its own
# (build/win/wineprefix-service, made afresh each run):
#   - osslsigncode verifies the installer and the uninstaller it writes;
#   - a silent install with /SERVICE=run: the program files, the Start menu links, the
#     uninstall entry, PATH untouched, the event source, and the service as the service manager
#     reads it back (what Wine cannot read back is checked in the unit tests' ServiceConfig);
#   - the same command updates the service (with the simulated chain's home and a tiny log
#     limit); sc start brings it to RUNNING, its log grows and rotates; sc stop ends in STOPPED
#     with exit status 0;
#   - a second service runs serve with --start-loop and answers on its port with its loop running;
#   - a restart of the prefix (wineserver -k, wineboot) brings both back RUNNING;
#   - the silent uninstall removes the program files, the services and the event source and
#     keeps ProgramData; /SERVICE=serve installs the dashboard's service.
#
#   tests/windows/service_test.sh build/win/forgeloom-<version>-setup.exe
set -euo pipefail
setup=$(realpath "$1")
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/win"
probe="$build/tests/service_probe.exe"
cert="${FORGELOOM_SIGN_CERT:-$build/signing/test-cert.pem}"
scratch="$build/service-test"
wine=/usr/lib/wine/wine64

[ -f "$probe" ] || { echo "service test: build $probe first (cmake --build --preset windows --target service_probe)" >&2; exit 1; }

step() { printf -- '-- %s\n' "$*"; }
fail() {
  printf 'service test: %s\n' "$*" >&2
  for log in "$programdata"/forgeloom*/logs/forgeloom.log; do
    [ -f "$log" ] && { echo "  $log:" >&2; tail -n 20 "$log" | sed 's/^/  | /' >&2; }
  done
  exit 1
}
# Windows' view of a path under Z:, the Linux root.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# Waits up to $2 seconds for the command "$3..." to succeed.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $seconds s"
    sleep 1
  done
}
# The service manager's view: "state=RUNNING exit=0 ...", waiting up to $3 s for state $2.
service_state() { "$wine" "$probe" wait "$1" "$2" "$3" | tr -d '\r'; }
reg_value() { "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

# Wine ends the service manager, and every service with it, a few seconds after the last program
# outside them has ended (Windows keeps them for as long as it runs): a program that only waits
# keeps the prefix up, as a logged-on desktop would. Started before a boot, it boots the prefix.
holder=""
hold_prefix() {
  "$wine" "$probe" hold >/dev/null 2>&1 &
  holder=$!
}
end_prefix() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [ -n "$holder" ]; then wait "$holder" 2>/dev/null || true; fi
  holder=""
}

export WINEPREFIX="$build/wineprefix-service" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
trap end_prefix EXIT
rm -rf "$WINEPREFIX" "$scratch"
mkdir -p "$scratch"
step "fresh prefix"
"$wine" wineboot -i >/dev/null 2>&1
drive_c="$WINEPREFIX/drive_c"
programdata="$drive_c/ProgramData"
programs="$drive_c/Program Files/forgeloom"

step "osslsigncode verify: the installer"
osslsigncode verify -CAfile "$cert" -in "$setup" >"$scratch/verify-setup.txt" 2>&1 ||
  { cat "$scratch/verify-setup.txt" >&2; fail "the installer's signature does not verify"; }

# The simulated chain, as velmorad.exe on the system's PATH, which the services search.
step "simulated chain"
cp "$build/tools/velmorad-sim/velmorad-sim.exe" "$drive_c/windows/velmorad.exe"
chain_home="$scratch/chain home"
sim_home=$(winpath "$chain_home")
VELMORAD_SIM_HOME="$sim_home" "$wine" velmorad.exe sim init --home "$sim_home" --key validator >/dev/null
# The worker's order queries carry no --home: the simulator finds its chain through
# VELMORAD_SIM_HOME, which services get from the system's environment (the registry), read when
# the prefix starts.
"$wine" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
  /v VELMORAD_SIM_HOME /t REG_SZ /d "$sim_home" /f >/dev/null
end_prefix
hold_prefix
"$wine" wineboot >/dev/null 2>&1

environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
path_before=$(reg_value "$environment_key" PATH)

step "silent install with /SERVICE=run"
"$wine" "$setup" /S /SERVICE=run
for name in forgeloom.exe velmorad-sim.exe MANUAL.txt README.md LICENSE demo.cmd demo-start.js \
  prometheus/forgeloom-rules.yml uninstall.exe; do
  [ -f "$programs/$name" ] || fail "no $name in Program Files\\forgeloom"
done
menu="$programdata/Microsoft/Windows/Start Menu/Programs/forgeloom"
for link in "forgeloom dashboard.url" "forgeloom demo.lnk" "forgeloom manual.lnk"; do
  [ -f "$menu/$link" ] || fail "no Start menu entry $link"
done
grep -q "URL=http://127.0.0.1:8900/" "$menu/forgeloom dashboard.url" || fail "the dashboard link has no address"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\forgeloom'
quiet=$(reg_value "$uninstall_key" QuietUninstallString)
[ "$quiet" = '"C:\Program Files\forgeloom\uninstall.exe" /S' ] || fail "quiet uninstall string: '$quiet'"
[ "$(reg_value "$uninstall_key" DisplayName)" = forgeloom ] || fail "no display name in the uninstall entry"
[ "$(reg_value "$environment_key" PATH)" = "$path_before" ] || fail "the installer changed PATH"
# The event log's source, whose texts are the message table in forgeloom.exe (Wine's event log
# only writes to a debug channel, so the source is checked as registered).
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\forgeloom'
[ "$(reg_value "$source_key" EventMessageFile)" = 'C:\Program Files\forgeloom\forgeloom.exe' ] ||
  fail "the event source does not name forgeloom.exe"
[ "$(reg_value "$source_key" TypesSupported)" = 0x7 ] || fail "the event source's types are not set"

step "osslsigncode verify: the uninstaller"
osslsigncode verify -CAfile "$cert" -in "$programs/uninstall.exe" >"$scratch/verify-uninstall.txt" 2>&1 ||
  { cat "$scratch/verify-uninstall.txt" >&2; fail "the uninstaller's signature does not verify"; }

step "the service as installed"
config=$("$wine" "$probe" config forgeloom | tr -d '\r')
printf '%s\n' "$config" | sed 's/^/   /'
expect() { printf '%s\n' "$config" | grep -qxF -- "$1" || fail "service config lacks $1"; }
# A setting Wine cannot read back (it answers ERROR_INVALID_LEVEL, 124, for the level) is checked
# as the structure the program passes, in the unit tests (ServiceConfig); one it reads back must
# match.
expect_if_readable() {
  if printf '%s\n' "$config" | grep -qx "config2_$2_error=124"; then
    echo "   (Wine does not read back $1)"
  else
    expect "$1"
  fi
}
expect 'type=16'    # own process
expect 'start=2'    # automatic
expect 'account=NT SERVICE\forgeloom'
expect 'image="C:\Program Files\forgeloom\forgeloom.exe" service run --name forgeloom -- run'
expect 'preshutdown_ms=60000'
expect 'description=Works velmora zero-knowledge-proof orders with forgeloom and records their energy. Log: %ProgramData%\forgeloom\logs\forgeloom.log'
expect_if_readable 'delayed=1' 3
expect_if_readable 'failure_reset_s=86400' 2
expect_if_readable 'failure_actions=1:10000,1:60000,1:300000' 2
expect_if_readable 'failure_on_nonzero_exit=1' 4
service_key='HKLM\System\CurrentControlSet\Services\forgeloom'
[ "$(reg_value "$service_key" ObjectName)" = 'NT SERVICE\forgeloom' ] || fail "the service key names no account"
[ "$(reg_value "$service_key" Start)" = 0x2 ] || fail "the service key's start type is not automatic"
[ -d "$programdata/forgeloom" ] || fail "no working folder in ProgramData"

step "service run outside the service manager says so and exits 1"
if outside=$("$wine" "$programs/forgeloom.exe" service run -- run 2>&1); then fail "service run from a console exited 0"; fi
printf '%s' "$outside" | grep -q "started by the service manager only" || fail "service run from a console said: $outside"

step "installing again updates it"
home_win=$sim_home
"$wine" "$programs/forgeloom.exe" service install --log-max-bytes 2048 --log-files 3 -- \
  run -home "$home_win" -worker validator -poll 1s | tr -d '\r' | grep -q "service updated: forgeloom" ||
  fail "a second install did not update the service"
config=$("$wine" "$probe" config forgeloom | tr -d '\r')
expect "image=\"C:\\Program Files\\forgeloom\\forgeloom.exe\" service run --name forgeloom --log-max-bytes 2048 --log-files 3 -- run -home \"$home_win\" -worker validator -poll 1s"
step "sc start: RUNNING, the log grows and rotates"
"$wine" sc start forgeloom >/dev/null
service_state forgeloom RUNNING 60 >/dev/null || fail "forgeloom not RUNNING: $(service_state forgeloom RUNNING 0)"
log="$programdata/forgeloom/logs/forgeloom.log"
wait_for "log" 60 test -s "$log"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z service forgeloom started: run ' "$log" ||
  fail "the log does not begin with the stamped start line"
# The worker submits results: the chain took its transactions.
wait_for "submitted order in the log" 120 grep -q "submitted result" "$log"
# A 2048-byte limit: the log has been rotated, three files at most, none over the limit.
wait_for "rotated log" 120 test -f "$log.1"
[ ! -e "$log.3" ] || fail "more than three log files kept"
for file in "$log" "$log.1" "$log.2"; do
  [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -le 2048 ] || fail "$file is over the limit"
done

step "sc stop: STOPPED with exit status 0"
"$wine" sc stop forgeloom >/dev/null
stopped=$(service_state forgeloom STOPPED 120) || fail "forgeloom did not stop: $stopped"
case "$stopped" in *"exit=0 specific=0"*) ;; *) fail "stopped with $stopped" ;; esac
grep -q "service forgeloom stopped, exit status 0" "$log" || fail "the log does not tell the stop"

step "a serve service with --start-loop answers on its port, its loop running"
# Started while the run service is stopped: two loops with one key would compete for the
# account's sequence.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$wine" "$programs/forgeloom.exe" service install --name dash --start-loop -- \
  serve -http "127.0.0.1:$port" -home "$home_win" -worker validator >/dev/null
"$wine" sc start dash >/dev/null
service_state dash RUNNING 60 >/dev/null || fail "dash not RUNNING: $(service_state dash RUNNING 0)"
status_ok() { curl -s --max-time 5 "http://127.0.0.1:$port/api/status" | grep -q '"running": *true'; }
wait_for "dashboard answering with its loop running on port $port" 60 status_ok

step "prefix restart: the services come back RUNNING"
end_prefix
hold_prefix
"$wine" wineboot >/dev/null 2>&1
service_state forgeloom RUNNING 90 >/dev/null || fail "forgeloom not back: $(service_state forgeloom RUNNING 0)"
service_state dash RUNNING 90 >/dev/null || fail "dash not back: $(service_state dash RUNNING 0)"
wait_for "dashboard after the restart" 60 status_ok

step "silent uninstall"
"$wine" "$programs/forgeloom.exe" service uninstall --name dash >/dev/null
"$wine" "$programs/uninstall.exe" /S
wait_for "program files removed" 180 test ! -e "$programs/forgeloom.exe"
[ ! -e "$programs/prometheus" ] || fail "the prometheus folder is still there"
state=$(service_state forgeloom ABSENT 60) || fail "the service is still there: $state"
[ -z "$(reg_value "$uninstall_key" DisplayName)" ] || fail "the uninstall entry is still there"
[ ! -e "$menu" ] || fail "the Start menu folder is still there"
[ -d "$programdata/forgeloom" ] && [ -f "$log" ] || fail "the working folder was not kept"
[ -f "$programdata/forgeloom/forgeloom-energy-state.json" ] || fail "the worker's state file was not kept"
[ -z "$(reg_value "$source_key" EventMessageFile)" ] || fail "the event source is still registered"

step "silent install with /SERVICE=serve, then uninstall"
"$wine" "$setup" /S /SERVICE=serve
config=$("$wine" "$probe" config forgeloom | tr -d '\r')
expect 'image="C:\Program Files\forgeloom\forgeloom.exe" service run --name forgeloom --start-loop -- serve -http 127.0.0.1:8900'
"$wine" "$programs/uninstall.exe" /S
wait_for "program files removed" 180 test ! -e "$programs/forgeloom.exe"
state=$(service_state forgeloom ABSENT 60) || fail "the service is still there: $state"
echo "service test: passed"
