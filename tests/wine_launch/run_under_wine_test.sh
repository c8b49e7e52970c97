#!/usr/bin/env bash
# run_under_wine against a stand-in for Wine that ends each start as a plan
# says: with an exit status, and with or without text on its standard output
# and error.
#   run_under_wine_test.sh <path of run_under_wine>
set -u
launcher="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/run_under_wine_test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Each start takes the next line of the plan: "<status> <stdout> <stderr>",
# "-" for nothing; and notes its arguments and WINEDEBUG.
cat >"$work/wine" <<'STANDIN'
#!/usr/bin/env bash
plan="$(dirname "$0")/plan"
read -r status out err <"$plan"
sed -i 1d "$plan"
printf '%s|%s\n' "$*" "$WINEDEBUG" >>"$(dirname "$0")/starts"
[ "$out" = - ] || echo "$out"
[ "$err" = - ] || echo "$err" >&2
exit "$status"
STANDIN
chmod +x "$work/wine"

failures=0
# The program and arguments the launcher is given: a GoogleTest case unless a
# case says otherwise.
program=(prog.exe --gtest_filter=A.B)
# check <case> <expected status> <expected stdout> <expected stderr> <expected starts> <expected log> <plan lines...>
check() {
  local name="$1" want_status="$2" want_out="$3" want_err="$4" want_starts="$5" want_log="$6"
  shift 6
  printf '%s\n' "$@" >"$work/plan"
  rm -f "$work/starts" "$work/log"
  : >"$work/log"
  WINEDEBUG=-all QUILLON_WINE_START_LOG="$work/log" "$launcher" "$work/wine" "${program[@]}" \
    >"$work/out" 2>"$work/err"
  local status=$? problem=""
  [ "$status" = "$want_status" ] || problem+=" status $status, not $want_status;"
  [ "$(cat "$work/out")" = "$want_out" ] || problem+=" stdout [$(cat "$work/out")], not [$want_out];"
  [ "$(cat "$work/err")" = "$want_err" ] || problem+=" stderr [$(cat "$work/err")], not [$want_err];"
  [ "$(cat "$work/starts")" = "$want_starts" ] || problem+=" starts [$(cat "$work/starts")], not [$want_starts];"
  # The log gives the first start's wall time, which varies.
  sed -i -E 's/ after [0-9]+\.[0-9]{2} s / after T s /' "$work/log"
  [ "$(cat "$work/log")" = "$want_log" ] || problem+=" start log [$(cat "$work/log")], not [$want_log];"
  if [ -n "$problem" ]; then
    echo "FAILED $name:$problem"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

# What a program that was not started at first leads to, given the first
# start's exit status, what the second start ended with, and what each start
# wrote to the standard error (Wine's own words, if any).
#   restarted <status> <result> [first start's error] [second start's error]
# sets the expected standard error, starts and log entry.
restarted() {
  local status="$1" result="$2" first="${3:-}" second="${4:-}" name="${program[*]}"
  want_err="$(
    [ -z "$first" ] || echo "$first"
    echo "run_under_wine: '$name' ended with exit status $status before writing anything: Wine did not start it." \
      "Starting it once more with Wine's error messages on (WINEDEBUG=-all,err+all)."
    [ -z "$second" ] || echo "$second"
    echo "run_under_wine: the second start of '$name' ended with $result."
  )"
  want_starts="$name|-all
$name|-all,err+all"
  want_log="'$name': exit status $status after T s before writing anything; started again with Wine's errors on: $result
  the first start's standard error:
    ${first:-(nothing)}
  the second start's standard error:
    ${second:-(nothing)}"
}

# A program that started: its own result, whatever it is, from one start.
one="prog.exe --gtest_filter=A.B|-all"
check "passing test" 0 "Running" "" "$one" "" "0 Running -"
check "failing test" 1 "Running" "" "$one" "" "1 Running -"

# A program that ended with a failing status before writing anything:
# reported, and started once more with Wine's errors on, which gives the
# result.
restarted 53 "exit status 0"
check "failed start, then a pass" 0 "Running" "$want_err" "$want_starts" "$want_log" "53 - -" "0 Running -"
restarted 53 "exit status 1" "wine: could not start" "err:module:something"
check "failed start with Wine's words, then a failing test" 1 "Running" "$want_err" "$want_starts" "$want_log" \
  "53 - wine: could not start" "1 Running err:module:something"
restarted 53 "exit status 53, again before writing anything"
check "failed start twice" 53 "" "$want_err" "$want_starts" "$want_log" "53 - -" "53 - -"

# A test program always writes its runner's first line, so one that ends
# writing nothing was not started even when its status says success; and if
# it again writes nothing, its test fails.
restarted 0 "exit status 0"
check "test program that succeeds writing nothing, then passes" 0 "Running" "$want_err" "$want_starts" "$want_log" \
  "0 - -" "0 Running -"
restarted 0 "exit status 0, again before writing anything (a test program that never ran passed nothing: exit status 1)"
check "test program that succeeds writing nothing twice" 1 "" "$want_err" "$want_starts" "$want_log" "0 - -" "0 - -"
program=(prog.exe --gtest_list_tests)
restarted 0 "exit status 0"
check "test listing that succeeds writing nothing" 0 "A." "$want_err" "$want_starts" "$want_log" "0 - -" "0 A. -"

# Any other program (the build's own generators) may succeed without writing:
# one start, its own result. A failing one that wrote nothing is still a
# failed start.
program=(generator.exe table.js)
check "other program that succeeds writing nothing" 0 "" "" "generator.exe table.js|-all" "" "0 - -"
restarted 53 "exit status 0, again before writing anything"
check "other program that fails writing nothing, then succeeds" 0 "" "$want_err" "$want_starts" "$want_log" \
  "53 - -" "0 - -"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
