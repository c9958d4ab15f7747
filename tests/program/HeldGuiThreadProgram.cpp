// The program with its GUI thread held, for the tests of what must work
// whatever the GUI thread does: "tavo3d-held-gui HOLD [ARGUMENT...]" runs the
// program on the arguments; on the main loop's first turn the GUI thread
// makes the new file HOLD and then sleeps, away from any event loop, until
// the file is gone (at most two minutes). With TAVO_HELD_GUI_NO_THREADS
// set, the process may start no thread more from then on (its user's thread
// limit, RLIMIT_NPROC, lowered to one; root is exempt from it). A test
// program only: the program itself has no such hook.

#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "program/ProgramMain.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tavo3d-held-gui HOLD [ARGUMENT...]\n", stderr);
    return 2;
  }
  const std::filesystem::path hold = argv[1];
  // The program's own arguments; the toolkit keeps these for the process's life.
  static std::vector<char*> arguments;
  arguments.push_back(argv[0]);
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  return ProgramMain(argc - 1, arguments.data(), [hold] {
    QTimer::singleShot(0, [hold] {
      // A new file only: never one that is there, nor through a link.
      const int fd = ::open(hold.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        std::perror(hold.c_str());
        return;
      }
      ::close(fd);
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      std::error_code error;
      while (std::filesystem::exists(hold, error) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::getenv("TAVO_HELD_GUI_NO_THREADS") != nullptr) {
        const struct rlimit none {1, 1};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::perror("RLIMIT_NPROC");
      }
    });
  });
}
