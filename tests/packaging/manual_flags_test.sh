#!/usr/bin/env bash
# The manual page lists every flag of `run` and `serve` with its kind and default exactly as the
# program's own help listing does, and no other: a flag added, renamed or given a new default
# in the code fails this test until the manual says the same.
# Usage: manual_flags_test.sh FORGELOOM_BINARY MANUAL_PAGE
set -euo pipefail
binary=$1
manual=$2

# "name|kind|default" per flag, in name order, from the help listing on standard error.
from_help() {
  # -h ends with status 1 after the listing; that status is the program's, not a failure here.
  { "$binary" "$1" -h 2>&1 >/dev/null || true; } | awk '
    /^  -/ { name = substr($1, 2); kind = ($2 == "" ? "" : $2); next }
    /^    \t/ {
      default = ""
      if (match($0, /\(default "[^"]*"\)$/)) default = substr($0, RSTART + 10, RLENGTH - 12)
      else if (match($0, /\(default [^)]*\)$/)) default = substr($0, RSTART + 9, RLENGTH - 10)
      print name "|" kind "|" default
    }' | sort
}

# The same from the manual page's section "OPTIONS OF <COMMAND>": an entry is a ".TP" followed
# by ".B \-name" or ".BI \-name " kind"", and its text holds "Default: \fBvalue\fR" or
# "Default: empty".
from_manual() {
  sed 's/\\-/-/g' "$manual" | awk -v section=".SH OPTIONS OF $1" '
    $0 == section { inside = 1; next }
    /^\.SH / { inside = 0 }
    !inside { next }
    previous == ".TP" && /^\.BI? -/ {
      name = substr($2, 2); kind = ""
      if (match($0, /" [a-z]+"$/)) kind = substr($0, RSTART + 2, RLENGTH - 3)
    }
    { previous = $0 }
    /Default: empty/ { print name "|" kind "|"; next }
    /Default: \\fB/ {
      match($0, /Default: \\fB[^\\]*\\fR/)
      print name "|" kind "|" substr($0, RSTART + 12, RLENGTH - 15)
    }' | sort
}

status=0
for command in run serve; do
  help=$(from_help "$command")
  manual_flags=$(from_manual "${command^^}")
  if [ -z "$help" ]; then
    echo "no flags read from '$binary $command -h'" >&2
    status=1
  elif [ "$help" != "$manual_flags" ]; then
    echo "manual page and '$command -h' differ (< help listing, > manual page):" >&2
    diff <(echo "$help") <(echo "$manual_flags") >&2 || true
    status=1
  fi
done
exit $status
