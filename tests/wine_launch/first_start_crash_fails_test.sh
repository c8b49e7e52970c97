#!/usr/bin/env bash
# Starts a test program that crashes in its static initialisation, before it
# writes anything, on its first start (and runs on its second), the way ctest
# starts a Windows test program: the emulator's command, then the program,
# then a GoogleTest argument. The crash shows that Wine did start it, so the
# test must fail with the access violation's status (0xC0000005, of which a
# Linux parent sees the low byte), Wine's words for the crash and the
# launcher's own in its output, from that one start.
#   first_start_crash_fails_test.sh <emulator...> <program>
set -u
work="$(mktemp -d "${TMPDIR:-/tmp}/first_start_crash_fails_test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
# The program keeps its mark in its current folder.
cd "$work" || fail "no work folder"
out="$("$@" --gtest_filter=Start.Probe 2>&1)"
status=$?
printf '%s\n' "$out"
[ -e first_start_crashed ] || fail "the program was started again after its crash (or never crashed)"
[ "$status" -eq 5 ] || fail "a program that crashed at its start ended with status $status, not the access violation's 5"
grep -q "^wine: Unhandled page fault on read access to 0*0 at address" <<<"$out" ||
  fail "Wine's words for the crash are not in the output"
grep -q "^run_under_wine: '.*' crashed before writing anything" <<<"$out" ||
  fail "the launcher does not say that the program crashed"
echo "passed: the crash at the first start ended the test with status $status"
