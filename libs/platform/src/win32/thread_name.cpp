/*
 * Sets and reads thread descriptions through kernel32 functions looked up at run time, converting
 * between UTF-8 and UTF-16. Where a function is missing, setting returns false and reading gives
 * an empty name. The process-wide listing walks a Toolhelp thread snapshot, keeps only this
 * process's threads, and opens each one just long enough to read its description.
 */
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include "platform/thread_name.hpp"
#include "platform/wide.hpp"

namespace platform {

namespace {

// SetThreadDescription and GetThreadDescription came with Windows 10 1607;
// looked up at run time so that the library still loads where they are
// missing.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename F>
F kernel32_function(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

}  // namespace

bool set_current_thread_name(std::string_view name) {
  // Looked up once, on the first call; the static's initialisation runs once even when threads
  // arrive together.
  static const auto set = kernel32_function<SetDescription>("SetThreadDescription");
  if (set == nullptr) return false;
  return SUCCEEDED(set(GetCurrentThread(), win32::widen(name).c_str()));
}

namespace {

std::string thread_name(HANDLE thread) {
  static const auto get = kernel32_function<GetDescription>("GetThreadDescription");
  if (get == nullptr) return {};
  PWSTR text = nullptr;
  if (FAILED(get(thread, &text)) || text == nullptr) return {};
  std::string out = win32::narrow(text);
  // The system allocated the text for the caller, so it is freed with LocalFree once copied.
  LocalFree(text);
  return out;
}

}  // namespace

std::string current_thread_name() { return thread_name(GetCurrentThread()); }

std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot holds threads of every process.
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    // A thread that cannot be opened, such as one that ended after the snapshot, is left out of
    // the list.
    if (thread == nullptr) continue;
    names.push_back(thread_name(thread));
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return names;
}

}  // namespace platform
