#pragma once
// Command lines of the developer tools: --help prints the usage on the
// standard output (exit 0); an option the tool does not know, or one left
// without its value, prints the usage on the error stream (exit 2). "--"
// ends the options.

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace toolargs {

struct Arguments {
  int exitStatus = -1;  // -1: go on; otherwise end the tool with it
  std::vector<std::string> positional;
  std::set<std::string> flags;                 // given flags
  std::map<std::string, std::string> values;  // given options with their values
};

inline Arguments Parse(int argc, char** argv, const char* usage, const std::vector<std::string>& flags = {},
                       const std::vector<std::string>& valued = {}) {
  Arguments out;
  auto known = [](const std::vector<std::string>& list, const std::string& arg) {
    return std::find(list.begin(), list.end(), arg) != list.end();
  };
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      std::fputs(usage, stdout);
      out.exitStatus = std::fflush(stdout) == 0 ? 0 : 1;
      return out;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      if (known(flags, arg)) {
        out.flags.insert(arg);
      } else if (known(valued, arg) && k + 1 < argc) {
        out.values[arg] = argv[++k];
      } else {
        std::fprintf(stderr, "%s: %s %s\n", argv[0],
                     known(valued, arg) ? "missing value for" : "unknown option", arg.c_str());
        std::fputs(usage, stderr);
        out.exitStatus = 2;
        return out;
      }
    } else {
      out.positional.push_back(arg);
    }
  }
  return out;
}

// The usage on the error stream, exit status 2: for a wrong number of
// arguments.
inline int Refuse(const char* usage) {
  std::fputs(usage, stderr);
  return 2;
}

}  // namespace toolargs
