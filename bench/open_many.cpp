// Opening projects of many photographs as the program opens the project on
// its command line: the example's 17 photographs repeated to 1000, 2000,
// 4000 and 8000 images, with their masks and cameras and the example's
// textured model, and alone (saved once into the folder, beside the
// photographs). Each open runs in a process of its own, the whole
// program's window and views included: the seconds to the shown window
// (the open's return), until the open's own thumbnail load has ended and no
// command waits, and for the close that follows, and the peak resident
// memory of that process. The ratio of the 8000-image figures to the
// 1000-image ones is near 8 when the open grows with the number of images.
// The anchor, timed in the same run the same way: the example's own
// 17-image project, as it is shipped.
//
//   open_many [--images N[,N...]] [--set example|photographs] [--runs R] [--window-only] [FOLDER]
//
// FOLDER (default: a new folder under $TMPDIR, removed after) keeps the
// projects, so a second run skips their making. Needs a display for the
// program's real window; without one (no DISPLAY) the offscreen platform.
// Times are wall-clock seconds (medians of the runs), memory in MB; prints
// one JSON object.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "bench/BenchTiming.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "program/ProgramParts.h"
#include "texture/ZELTextureStage.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: open_many [--images N[,N...]] [--set example|photographs] [--runs R] [--window-only] [FOLDER]\n"
    "Opens projects of N images (default 1000,2000,4000,8000) made of the example's 17 photographs repeated, as the\n"
    "program opens the project on its command line, each open in a process of its own, R times (default 3). Sets\n"
    "(default both): \"example\", the photographs with their masks and cameras and the example's textured model;\n"
    "\"photographs\", the photographs alone. Prints one JSON object: per set and size the median wall-clock seconds\n"
    "to the shown window, to the end of the open's thumbnail load (no command waiting) and for the close that\n"
    "follows, the median peak resident memory (MB) before the close, and the ratios of the largest size's figures\n"
    "to the smallest's; the anchor: the example's own 17-image project opened the same way. --window-only ends\n"
    "each open at the shown window. FOLDER (default: a new folder under $TMPDIR, removed after) keeps the\n"
    "projects. Without a display the offscreen platform is used.\n";

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Answers every question with its default and counts them.
class CountingPrompter : public CZELPrompter {
public:
  MessageAnswer Message(const MessageRequest& request) override {
    ++questions;
    return request.defaultAnswer;
  }
  std::optional<std::vector<fs::path>> ChooseFiles(const FileRequest&) override { return std::nullopt; }
  std::optional<ExportChoice> ChooseExport(const ExportRequest&) override { return std::nullopt; }
  int RunDialog(int, DialogValues&) override { return 2; }
  int questions = 0;
};

// The two sets: "example", the example's images with their masks and
// cameras and its textured model; "photographs", the same photographs
// alone, as added and saved before any stage ran.
fs::path ProjectOf(const fs::path& folder, const std::string& set, int images) {
  return folder / (set + "-" + std::to_string(images) + ".zel");
}

// The example's photographs copied into folder and its project repeated to
// images records, saved beside them.
bool MakeProject(const fs::path& folder, const std::string& set, int images) {
  const fs::path project = ProjectOf(folder, set, images);
  if (fs::exists(project)) return true;
  const fs::path example = fs::path(TAVO_EXAMPLES_DIR) / "Doll";
  for (const auto& entry : fs::directory_iterator(example))
    if (!fs::exists(folder / entry.path().filename())) fs::copy_file(entry.path(), folder / entry.path().filename());
  ZEL source;
  ZELInstallTextureStage(source.Data());
  source.LoadProject(folder / "doll.zel");
  const ZELPrivateData& from = source.Data();
  const int own = from.GetImageCount();
  if (own == 0) return false;
  const bool whole = set == "example";
  ZEL built;
  ZELInstallTextureStage(built.Data());
  ZEL& engine = whole ? source : built;
  for (int i = whole ? own : 0; i < images; ++i) {
    const auto k = static_cast<std::size_t>(i % own);
    if (!whole) {
      engine.AddImage(from.paths[k]);
      continue;
    }
    ZELImageRecord record;
    record.path = from.paths[k];
    record.flags = from.flags[k];
    record.camera = from.cameras[k];
    record.mask = from.masks[k];
    engine.Data().AddImage(std::move(record));
  }
  const fs::path part = project.string() + ".part";
  engine.SaveProject(part);
  fs::rename(part, project);
  return true;
}

// One open in this process; prints its JSON line. With windowOnly, ends
// once the window shows.
int OpenOnce(const fs::path& project, bool windowOnly) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  RegisterProgramParts();
  static char name[] = "tavo3d";
  char* argv[] = {name, nullptr};
  int argc = 1;
  CZELApp app(argc, argv);
  RegisterProgramWindows(app.Router());
  app.SetArguments({project.string()});
  CountingPrompter prompter;
  CZELApp::SetPrompter(&prompter);

  const auto start = Clock::now();
  if (!app.InitInstance()) {
    std::fprintf(stderr, "open_many: the project %s did not open\n", project.c_str());
    return 1;
  }
  const auto shown = Clock::now();
  const CZELDoc* doc = CZELApp::GetActiveDocument();
  const int count = doc != nullptr ? static_cast<int>(doc->GetImageItems().size()) : 0;
  if (windowOnly) {
    std::printf("{\"images\": %d, \"window_s\": %.3f, \"peak_mb\": %.1f, \"questions\": %d}\n", count,
                Seconds(start, shown), bench::PeakResidentMB(), prompter.questions);
    std::fflush(stdout);
    std::_Exit(0);
  }
  // The posted commands (the palette and the thumbnail load) run from the
  // event loop.
  while (app.Router().HasPostedCommands()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  QApplication::processEvents();
  const auto idle = Clock::now();
  int loaded = 0;
  if (doc != nullptr)
    for (const auto& item : doc->GetImageItems())
      if (item->GetWidth() * item->GetHeight() != 0) ++loaded;
  const double peak = bench::PeakResidentMB();
  // The program's end: the project closed with its window.
  app.ExitInstance();
  const auto closed = Clock::now();
  std::printf("{\"images\": %d, \"window_s\": %.3f, \"idle_s\": %.3f, \"close_s\": %.3f, \"peak_mb\": %.1f, "
              "\"loaded\": %d, \"questions\": %d}\n",
              count, Seconds(start, shown), Seconds(start, idle), Seconds(idle, closed), peak, loaded,
              prompter.questions);
  std::fflush(stdout);
  CZELApp::SetPrompter(nullptr);
  std::_Exit(0);
}

// The value of key in a one-line JSON object of numbers.
double Field(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\": ";
  const std::size_t at = line.find(quoted);
  return at == std::string::npos ? -1.0 : std::strtod(line.c_str() + at + quoted.size(), nullptr);
}

// Runs this program on one project and returns its line.
std::string RunChild(const fs::path& project, bool windowOnly) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string flag = windowOnly ? "--open-window" : "--open", path = project.string();
  char* args[] = {self.data(), flag.data(), path.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while (!failed && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (!failed) ::waitpid(pid, &status, 0);
  if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnswerHelp(argc, argv, kUsage)) return 0;
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return OpenOnce(argv[2], false);
  if (argc == 3 && std::strcmp(argv[1], "--open-window") == 0) return OpenOnce(argv[2], true);

  std::vector<int> sizes = {1000, 2000, 4000, 8000};
  std::vector<std::string> sets = {"example", "photographs"};
  int runs = 3;
  bool windowOnly = false;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::max(1, std::atoi(item.c_str())));
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      sets = {argv[++i]};
      if (sets.front() != "example" && sets.front() != "photographs") {
        std::fprintf(stderr, "open_many: no set %s\n%s", sets.front().c_str(), kUsage);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--window-only") == 0) {
      windowOnly = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  bool own = false;
  const fs::path folder = bench::InputFolder(static_cast<int>(rest.size()), rest.data(), "open-many", own);
  if (folder.empty() || sizes.empty()) return 1;
  bench::KeepShellSettingsIn(folder);
  if (std::getenv("DISPLAY") != nullptr) ::unsetenv("QT_QPA_PLATFORM");
  for (const std::string& set : sets)
    for (int images : sizes)
      if (!MakeProject(folder, set, images)) {
        std::fprintf(stderr, "open_many: could not make the project of %d images\n", images);
        return 1;
      }

  struct Figures {
    int images;
    double window, idle, close, peak, bytes;
    int loaded, questions;
  };
  // The anchor: the example as shipped (copied into the folder by the
  // projects' making).
  std::vector<double> anchorWindow, anchorIdle;
  for (int run = 0; run < runs; ++run) {
    const std::string line = RunChild(folder / "doll.zel", windowOnly);
    if (line.empty()) {
      std::fprintf(stderr, "open_many: the open of the example failed\n");
      return 1;
    }
    anchorWindow.push_back(Field(line, "window_s"));
    anchorIdle.push_back(Field(line, "idle_s"));
  }
  std::printf("{\"units\": \"seconds (wall clock, medians); MB\", \"runs\": %d, \"display\": \"%s\",\n"
              " \"anchor\": {\"project\": \"the example, 17 images\", \"window_s\": %.3f",
              runs, std::getenv("DISPLAY") != nullptr ? "xcb" : "offscreen", Median(anchorWindow));
  if (!windowOnly) std::printf(", \"idle_s\": %.3f", Median(anchorIdle));
  std::printf("},\n \"sets\": {");
  for (std::size_t s = 0; s < sets.size(); ++s) {
    std::vector<Figures> figures;
    for (int images : sizes) {
      const fs::path project = ProjectOf(folder, sets[s], images);
      std::vector<double> window, idle, close, peak;
      int loaded = 0, questions = 0;
      for (int run = 0; run < runs; ++run) {
        const std::string line = RunChild(project, windowOnly);
        if (line.empty()) {
          std::fprintf(stderr, "open_many: the open of %s failed\n", project.c_str());
          return 1;
        }
        window.push_back(Field(line, "window_s"));
        idle.push_back(Field(line, "idle_s"));
        close.push_back(Field(line, "close_s"));
        peak.push_back(Field(line, "peak_mb"));
        loaded = static_cast<int>(Field(line, "loaded"));
        questions = static_cast<int>(Field(line, "questions"));
      }
      figures.push_back({images, Median(window), Median(idle), Median(close), Median(peak),
                         static_cast<double>(fs::file_size(project)), loaded, questions});
    }
    std::printf("%s\n \"%s\": {\"sizes\": [", s ? "," : "", sets[s].c_str());
    for (std::size_t i = 0; i < figures.size(); ++i) {
      const Figures& f = figures[i];
      std::printf("%s\n  {\"images\": %d, \"project_mb\": %.1f, \"window_s\": %.3f, ", i ? "," : "", f.images,
                  f.bytes / 1048576.0, f.window);
      if (!windowOnly)
        std::printf("\"idle_s\": %.3f, \"close_s\": %.3f, \"thumbnails_loaded\": %d, ", f.idle, f.close, f.loaded);
      std::printf("\"peak_mb\": %.1f, \"questions\": %d}", f.peak, f.questions);
    }
    std::printf("]");
    if (figures.size() >= 2) {
      const Figures& a = figures.front();
      const Figures& b = figures.back();
      std::printf(",\n  \"ratio\": {\"images\": %.2f, \"window\": %.2f, ", static_cast<double>(b.images) / a.images,
                  b.window / a.window);
      if (!windowOnly) std::printf("\"idle\": %.2f, \"close\": %.2f, ", b.idle / a.idle, b.close / a.close);
      std::printf("\"peak\": %.2f}", b.peak / a.peak);
    }
    std::printf("}");
    std::fflush(stdout);
  }
  std::printf("\n}}\n");
  if (own) fs::remove_all(folder);
  return 0;
}
