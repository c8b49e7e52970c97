#!/usr/bin/env bash
# Starts a program that crashes after its first line the way ctest starts a
# Windows test program (the emulator's command, then the program) and expects
# what Windows gives: the exception's code as the exit status (0xC0000005,
# of which a Linux parent sees the low byte), with the first line printed.
#   crash_fails_test.sh <emulator...> <program>
set -u
out="$("$@" 2>&1)"
status=$?
printf '%s\n' "$out"
fail() { echo "FAILED: $*"; exit 1; }
grep -q "^crashing on purpose" <<<"$out" || fail "the program did not start"
[ "$status" -eq 5 ] || fail "a crashed program ended with status $status, not the access violation's 5"
echo "passed: the crash ended the program with status $status"
