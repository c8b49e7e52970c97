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
# "-" for nothing; and notes its arguments and WINEDEBUG. A start planned as
# "wait" says so (through the "waiting" pipe) and waits for a line on the
# "release" pipe.
cat >"$work/wine" <<'STANDIN'
#!/usr/bin/env bash
plan="$(dirname "$0")/plan"
read -r status out err <"$plan"
sed -i 1d "$plan"
printf '%s|%s\n' "$*" "$WINEDEBUG" >>"$(dirname "$0")/starts"
if [ "$status" = wait ]; then
  echo waiting >"$(dirname "$0")/waiting"
  read -r _ <"$(dirname "$0")/release"
  exit 0
fi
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

# A start that is known to fail now and then: Wine could not map its shared
# user data page and ended with status 1, saying why only with its errors on.
program=(prog.exe --gtest_filter=A.B)
restarted 1 "exit status 0" "" "0024:err:virtual:virtual_map_user_shared_data failed to map the shared user data"
check "failed start as when Wine cannot map its shared user data, then a pass" 0 "Running" "$want_err" "$want_starts" \
  "$want_log" "1 - -" "0 Running 0024:err:virtual:virtual_map_user_shared_data failed to map the shared user data"

# A program that crashed before writing anything did start: Wine's words for
# an unhandled exception on the standard error, or an exception's status
# (a Linux parent sees its low byte) show it. Its test fails with both in its
# output, from that one start; the plan's second start, which would pass, is
# never made. Wine ends a process whose stack overflowed with status 1, and
# one that failed fast (0xC0000409) without a word.
crashed() {
  local status="$1" shown="$2" words="${3:-}"
  want_err="$(
    [ -z "$words" ] || echo "$words"
    echo "run_under_wine: '${program[*]}' crashed before writing anything ($shown): Wine did start it," \
      "so it is not started again."
  )"
  want_starts="${program[*]}|-all"
}
page_fault="wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140007CFD (thread 0024), starting debugger..."
crashed 5 "exit status 5, which exception 0xC0000005 ends a process with; Wine reported an unhandled exception" "$page_fault"
check "crash at the start, which a second start would hide" 5 "" "$want_err" "$want_starts" "" "5 - $page_fault" \
  "0 Running -"
overflow="wine: Unhandled stack overflow at address 000000014000B7C6 (thread 0024), starting debugger..."
crashed 1 "exit status 1; Wine reported an unhandled exception" "$overflow"
check "stack overflow at the start" 1 "" "$want_err" "$want_starts" "" "1 - $overflow" "0 Running -"
crashed 9 "exit status 9, which exception 0xC0000409 ends a process with"
check "fail-fast at the start, without Wine's words" 9 "" "$want_err" "$want_starts" "" "9 - -" "0 Running -"
crashed 0 "exit status 0; Wine reported an unhandled exception; a test program that crashed passed nothing: exit status 1" \
  "$page_fault"
check "crash at the start with a passing status" 1 "" "$want_err" "$want_starts" "" "0 - $page_fault" "0 Running -"

# Any other program (the build's own generators) may succeed without writing:
# one start, its own result. A failing one that wrote nothing is still a
# failed start.
program=(generator.exe table.js)
check "other program that succeeds writing nothing" 0 "" "" "generator.exe table.js|-all" "" "0 - -"
restarted 53 "exit status 0, again before writing anything"
check "other program that fails writing nothing, then succeeds" 0 "" "$want_err" "$want_starts" "$want_log" \
  "53 - -" "0 - -"
crashed 5 "exit status 5, which exception 0xC0000005 ends a process with; Wine reported an unhandled exception" \
  "$page_fault"
check "other program that crashes writing nothing" 5 "" "$want_err" "$want_starts" "" "5 - $page_fault" "0 - -"

# A test that ctest stops for its time-out: the launcher is killed, so its own
# clean-up never runs. Its files are in the run's work folder
# (QUILLON_WINE_WORK_DIR), which the run removes, and the system's temporary
# folder stays empty, while the program runs and after the kill.
program=(prog.exe --gtest_filter=A.B)
mkdir "$work/tmp" "$work/run"
mkfifo "$work/waiting" "$work/release" "$work/output"
echo "wait - -" >"$work/plan"
problem=""
TMPDIR="$work/tmp" QUILLON_WINE_WORK_DIR="$work/run" WINEDEBUG=-all "$launcher" "$work/wine" "${program[@]}" \
  >"$work/output" 2>&1 &
launched=$!
# The launcher's output is read to its end below: the end comes when every
# process it started has ended.
exec 5<"$work/output" 6<>"$work/waiting" 7<>"$work/release"
if read -r -t 30 _ <&6; then
  [ -n "$(ls -A "$work/run")" ] || problem+=" nothing in the run's work folder while the program runs;"
else
  problem+=" the program was not started within 30 s;"
fi
{
  kill -KILL "$launched"
  wait "$launched"
} 2>/dev/null
echo release >&7
cat <&5 >/dev/null
exec 5<&- 6>&- 7>&-
[ -z "$(ls -A "$work/tmp")" ] || problem+=" left in the system's temporary folder: [$(ls -A "$work/tmp")];"
if [ -n "$problem" ]; then
  echo "FAILED killed for its time-out:$problem"
  failures=$((failures + 1))
else
  echo "ok killed for its time-out"
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
