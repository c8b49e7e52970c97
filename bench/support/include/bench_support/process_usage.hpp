#pragma once

// CPU time and resident memory of a process group (the browser and every
// helper it starts share one) read from /proc, and the calling process's own
// CPU time: what an open editor costs on both sides.

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench_support {

// Calls `visit(proc folder, stat fields after the name)` for every process
// of the group.
template <class Visit>
void for_each_in_group(int pgid, Visit visit) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 13 || std::stol(fields[2]) != pgid) continue;
    visit(entry.path(), fields);
  }
}

// Resident memory of the group, in KiB.
inline double group_rss_kib(int pgid) {
  double total = 0;
  for_each_in_group(pgid, [&](const std::filesystem::path& folder, const std::vector<std::string>&) {
    std::ifstream statm(folder / "statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    total += static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
  });
  return total;
}

// CPU seconds (user + system) used so far by the group.
inline double group_cpu_seconds(int pgid) {
  double total = 0;
  for_each_in_group(pgid, [&](const std::filesystem::path&, const std::vector<std::string>& fields) {
    total += (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  });
  return total;
}

// CPU seconds (user + system) used so far by this process, all threads.
inline double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench_support
