// Crashes in its static initialisation, before it writes anything, on every
// other start: with no mark in its current folder it leaves one and reads
// from address 0 (an access violation nobody handles); with the mark it
// takes it away and runs, printing a test runner's first line. A launcher
// that starts it again when it wrote nothing would turn the crash into a
// pass.
#include <windows.h>

#include <cstdio>

namespace {

constexpr const wchar_t* kMark = L"first_start_crashed";

int crash_on_every_other_start() {
  if (DeleteFileW(kMark)) return 0;
  const HANDLE mark = CreateFileW(kMark, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(mark);
  // A volatile read: an optimised build would drop a plain one whose value
  // nobody uses, and the program would run on.
  const volatile int* volatile nowhere = nullptr;
  return *nowhere;
}

[[maybe_unused]] const int started = crash_on_every_other_start();

}  // namespace

int main() {
  std::printf("[==========] Running 0 tests from 0 test suites.\n");
  return 0;
}
