// Crashes the way a test program can: an access violation that nobody
// handles, on a thread of its own, while the main thread goes on towards a
// clean exit (as a test's main does once a pool thread faults in code that
// an unload took away).
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("crashing on purpose\n");
  std::fflush(stdout);
  HANDLE about_to_crash = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* event) -> DWORD {
        SetEvent(static_cast<HANDLE>(event));
        RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
        return 0;
      },
      about_to_crash, 0, nullptr);
  if (thread == nullptr || about_to_crash == nullptr) return 2;
  WaitForSingleObject(about_to_crash, INFINITE);
  // On Windows the crash ends the process long before this.
  Sleep(3000);
  std::printf("the main thread outlived the crash\n");
  return 0;
}
