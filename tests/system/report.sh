# shellcheck shell=bash
# Sourced by the system checks: one line per check, then a summary.
#
#   pass NAME                 the check holds
#   fail NAME REASON          it does not, and why
#   verdict NAME COMMAND...   runs COMMAND; PASS when it succeeds, otherwise
#                             FAIL with the last line it printed as reason
#   summary PART              prints the counts; status 1 when any failed
passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "PASS $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $1: $2"
}
verdict() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then pass "$name"; else fail "$name" "$(tail -1 <<<"$output")"; fi
}
summary() {
  echo "== $1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds;
# status 1 when SECONDS pass first.
wait_for() {
  local limit=$(($(date +%s%N) + $1 * 1000000000))
  shift
  until "$@"; do
    [ "$(date +%s%N)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}

# now_ms: milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
