// Every shell test process gets its own settings, temporary and runtime
// folders, and one QApplication; each suite starts with no stored settings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/core/ToolkitGL.h"

namespace {

std::string MakePrivateFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavo-shell-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

class ShellEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    folder = MakePrivateFolder();
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/tmp");
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
    // The program's socket for later starts lives in the runtime folder: a
    // program a test starts must not meet another test's, nor the user's.
    if (::mkdir((folder + "/runtime").c_str(), 0700) != 0) std::abort();
    ::setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
    // The toolkit's GL as the program sets it up.
    PrepareToolkitOpenGL();
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    KeepGLDriversLoaded();
    app.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

private:
  int argc = 1;
  char name[8] = "tavo3d";
  char* argv[2] = {name, nullptr};
  std::string folder;
  std::unique_ptr<QApplication> app;
};

// What one suite stored is not read by the next, whatever order they run in;
// a suite's own set-up stores before its tests, after the store is emptied.
// The program's store shares the file's cache with this one, so it reads the
// emptied file.
class EmptySettings : public ::testing::EmptyTestEventListener {
public:
  void OnTestSuiteStart(const ::testing::TestSuite&) override {
    QSettings(QStringLiteral("Brelmont, Inc."), QStringLiteral("Zovrin Tavo 3D CX")).clear();
  }
};

const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);
const bool g_emptySettings = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EmptySettings);
  return true;
}();

}  // namespace

// The session bus library keeps one allocation for the life of the process,
// and so do Mesa's GLX driver and its DRI driver (kept loaded at the end, so
// that they can be named). Fontconfig loses two of its own blocks
// when the configuration folder's path is long (a long TMPDIR).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libfontconfig.so\n";
}
