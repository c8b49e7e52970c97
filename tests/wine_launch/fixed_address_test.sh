#!/usr/bin/env bash
# A Windows process needs the address of Wine's shared user data page
# (0x7ffe0000) free when it starts. The loader's heap can lie there (the
# kernel places it anywhere in the gigabyte after the loader), so Wine must
# reserve its fixed addresses before anything else is mapped, as its
# preloader does. Here a library that the loader maps first takes that page,
# and the program must still start.
#   fixed_address_test.sh <C compiler> <wine> <program>
set -u
cc="$1" wine="$2" program="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/fixed_address_test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cat >"$work/occupy.c" <<'C'
#include <sys/mman.h>
#include <unistd.h>
/* Takes the shared user data page as soon as the process maps this library,
   and says whether it got it. */
__attribute__((constructor)) static void occupy(void) {
  void* page = (void*)0x7ffe0000;
  if (mmap(page, 0x10000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == page)
    write(2, "occupied\n", 9);
}
C
"$cc" -shared -fPIC -o "$work/occupy.so" "$work/occupy.c" || fail "could not build the library"

# The library does take the page in a process that has nothing there.
taken="$(env LD_PRELOAD="$work/occupy.so" true 2>&1)"
[ "$taken" = occupied ] || fail "the library did not take the page in a plain process: [$taken]"

# Into a file, not a pipe: a Wine helper process that this start brings up
# would hold a pipe open for as long as it runs.
LD_PRELOAD="$work/occupy.so" WINEDEBUG=-all,err+all "$wine" "$program" >"$work/out" 2>&1
status=$?
cat "$work/out"
grep -q "^started" "$work/out" || fail "Wine did not start the program (exit status $status)"
[ "$status" -eq 0 ] || fail "the program ended with exit status $status"
echo "passed: the program started with the page taken before Wine's own reservations"
