#pragma once
// Processor time and peak memory for the command-line benches.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Milliseconds of processor time of this process: the machine may be shared,
// and every solver timed here runs on one thread.
inline double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// Median processor time of `runs` calls of f.
template <class F>
double MedianMs(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double a = CpuMs();
    f();
    t.push_back(CpuMs() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Peak resident memory of this process in MB (VmHWM).
inline double PeakResidentMB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    std::getline(in, key);
  }
  return 0;
}

// True, after printing the usage, when the first argument asks for help;
// benches that take a folder must never create one named "--help".
inline bool AnswerHelp(int argc, char** argv, const char* usage) {
  if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)) return false;
  std::fputs(usage, stdout);
  return true;
}

// The folder a bench writes its inputs to: the first argument when given
// (made when missing), else a new folder "<prefix>-XXXXXX" under $TMPDIR
// that the bench removes after (own is then set). Empty when none can be
// made.
inline std::filesystem::path InputFolder(int argc, char** argv, const char* prefix, bool& own) {
  own = false;
  if (argc > 1) {
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  own = true;
  return pattern;
}

// A bench of the program's shell: its settings stay in folder, and Qt draws
// offscreen unless a platform was chosen.
inline void KeepShellSettingsIn(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "config");
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace bench
