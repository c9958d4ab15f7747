// The unattended Make All front: its command line, its prompter and the
// watch over the run, which the document tells when the run is over and how.

#include "program/MakeAll.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app/core/CommandRouter.h"
#include "app/core/DataExchange.h"
#include "app/core/FileTypes.h"
#include "app/core/Startup.h"
#include "app/core/ZELApp.h"
#include "app/document/StepOutcome.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/Wizard.h"
#include "core/CVGFailureCause.h"
#include "core/CVGJsonText.h"
#include "core/CVGProgress.h"
#include "core/CVGSaveTarget.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZEL.h"
#include "engine/ZELModelUndo.h"
#include "engine/ZELPrivateData.h"

namespace fs = std::filesystem;

namespace {

// JSON text of a number, in seconds to the millisecond.
std::string Number(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}

bool IsExportExtension(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".wrl" || extension == ".wrz" || extension == ".3ds" || extension == ".dae";
}

// The commands of the road whose time the run reports.
bool IsRoadCommand(int id) {
  return id == 40004 || id == 40101 || id == 40103 || id == 40104 || id == 40106 || id == 40005;
}

// The processor seconds of the whole process (every thread) so far.
double ProcessCpuSeconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0.0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The targets of a run that are refused before it starts (CVGTargetRefusal:
// a folder in its place, a read-only file, a folder that is missing or
// cannot take files): "Cannot save <path>: <why>", or empty.
std::string RefusedTarget(const MakeAllOptions& options) {
  std::vector<fs::path> targets{options.output};
  if (options.save) targets.push_back(*options.save);
  for (const fs::path& target : targets)
    if (!CVGTargetRefusal(target).empty()) return CVGCannotSaveMessage(target);
  return {};
}

// The watch over one run: the command times, the run's outcome as the
// document tells it, and the closing of the program.
class CMakeAllRun : public QObject {
public:
  CMakeAllRun(CZELApp& app, CMakeAllPrompter& prompter, const MakeAllOptions& options)
      : app_(app), prompter_(prompter), options_(options) {}

  int Exec() {
    StartupRecord record;
    record.showWelcome = "false";
    record.showSplash = false;
    record.leftoverUndoFiles = false;
    start_ = std::chrono::steady_clock::now();
    // A target that cannot be written is refused before minutes of work.
    if (const std::string refused = RefusedTarget(options_); !refused.empty()) {
      std::fprintf(stderr, "tavo3d: make-all failed: %s\n", refused.c_str());
      return 1;
    }
    // Its model history is of no use after it: it is kept apart, and goes
    // with the run however it ends (but a kill, whose history the next start
    // removes).
    try {
      KeepUndoHistoryForThisRunOnly();
    } catch (const CVGException& e) {
      Trace("make-all: %s", e.what());
    }
    if (!app_.InitInstance(record)) {
      std::fprintf(stderr, "tavo3d: make-all failed: the program could not start%s\n", Because().c_str());
      return 1;
    }
    // A message that would wait for the user ends the run at once, with
    // that message: the steps queued after it are dropped and the one at
    // work is cancelled.
    prompter_.SetOnStop([this] {
      CVGProgressManager::Instance().Cancel();
      const CStepOutcome stopped = CStepOutcome::Failed(prompter_.StopMessage());
      if (CZELDoc* active = CZELApp::GetActiveDocument()) active->EndRun(stopped);
      OnRunEnded(stopped);
    });
    // An event's handler that failed (for want of memory, most often) ends
    // the run with its cause.
    CZELApp::SetEventFailureHandler([this](const std::string& cause) { OnEventFailure(cause); });
    CCommandRouter& router = app_.Router();
    router.SetDispatchObserver([this](int id, bool done) { OnDispatch(id, done); });
    // Make All refused, or run without starting a run, has ended already.
    router.Post(40100, nullptr, [this] { OnRunEnded(CStepOutcome::Cancelled()); });
    app_.Run();
    router.SetDispatchObserver({});
    CZELApp::SetEventFailureHandler({});
    prompter_.SetOnStop({});
    if (CZELDoc* doc = CZELApp::GetActiveDocument()) doc->SetRunListener({});
    if (!finished_) {
      if (eventFailed_)
        std::fprintf(stderr, "tavo3d: make-all failed: %s\n", eventFailure_.c_str());
      else
        std::fprintf(stderr, "tavo3d: make-all failed: the program ended before the run%s\n", Because().c_str());
      return 1;
    }
    return code_;
  }

private:
  // ": " and the message that stopped the program, as the cause of a start
  // or an end that has none of its own; empty when none did (the messages
  // shown are on standard error above it).
  std::string Because() const {
    return prompter_.Stopped() && !prompter_.StopMessage().empty() ? ": " + prompter_.StopMessage() : std::string();
  }

  void OnDispatch(int id, bool done) {
    if (!done) {
      ++dispatching_;
      // The document that runs Make All tells how the run ended.
      if (id == 40100)
        if (CZELDoc* doc = CZELApp::GetActiveDocument())
          doc->SetRunListener([this](const CStepOutcome& outcome) { OnRunEnded(outcome); });
      if (IsRoadCommand(id)) {
        Trace("make-all: command %d begins", id);
        CloseCommandTime();
        currentCommand_ = id;
        commandStart_ = std::chrono::steady_clock::now();
        commandCpuStart_ = ProcessCpuSeconds();
        if (std::find(order_.begin(), order_.end(), id) == order_.end()) order_.push_back(id);
      }
      return;
    }
    --dispatching_;
    // Make All that started no run has ended with it.
    if (id == 40100 && !outcome_) {
      CZELDoc* doc = CZELApp::GetActiveDocument();
      if (doc == nullptr || !doc->IsRunActive()) OnRunEnded(CStepOutcome::Cancelled());
    }
    if (outcome_) Conclude();
  }

  void CloseCommandTime() {
    if (currentCommand_ == 0) return;
    seconds_[currentCommand_] +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - commandStart_).count();
    cpuSeconds_[currentCommand_] += ProcessCpuSeconds() - commandCpuStart_;
    currentCommand_ = 0;
  }

  // An exception that an event's handler let through: the run ends with
  // its cause as a stopped run does, at once (the step at work is
  // cancelled, and its wizard is not waited for: it may not end).
  void OnEventFailure(const std::string& cause) {
    if (eventFailed_ || finished_) return;
    eventFailed_ = true;
    eventFailure_ = cause;
    CVGProgressManager::Instance().Cancel();
    const CStepOutcome failed = CStepOutcome::Failed(cause);
    if (CZELDoc* active = CZELApp::GetActiveDocument()) active->EndRun(failed);
    OnRunEnded(failed);
    QTimer::singleShot(0, this, [this] { Conclude(); });
  }

  // The document's word that the run has ended, and how (the first word
  // counts). The run is concluded once the step that told it has returned.
  void OnRunEnded(const CStepOutcome& outcome) {
    if (outcome_) return;
    outcome_ = outcome;
    QTimer::singleShot(0, this, [this] { Conclude(); });
  }

  // A run that failed or was cancelled in a wizard's step leaves that
  // wizard waiting for a user there is none of: it is cancelled, and the
  // run finishes once it has gone.
  void Conclude() {
    if (finished_ || !outcome_) return;
    if (prompter_.Stopped() || eventFailed_) return Finish();
    if (dispatching_ > 0) return;
    CZELDoc* doc = CZELApp::GetActiveDocument();
    auto* wizard = doc != nullptr ? dynamic_cast<CWizard*>(doc->GetCurrentWizard()) : nullptr;
    if (wizard == nullptr) return Finish();
    if (cancelling_) return;
    cancelling_ = true;
    stepFailed_ = !outcome_->IsCancelled();
    std::fputs(stepFailed_ ? "tavo3d: a step of the run failed; its wizard is cancelled\n"
                           : "tavo3d: a step of the run was cancelled; its wizard is closed\n",
               stderr);
    QObject::connect(wizard, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { Finish(); }); });
    wizard->PressButton(CWizard::kCancel);
  }

  void Finish() {
    // A termination request cancels what runs and ends the run itself, in
    // its own words: a stage that gave up meanwhile is no failure to tell.
    if (CVGProgressManager::Instance().IsEnding() || finished_) return;
    finished_ = true;
    CloseCommandTime();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    CZELDoc* doc = CZELApp::GetActiveDocument();
    const CStepOutcome outcome = outcome_.value_or(CStepOutcome::Cancelled());
    const bool written =
        std::find(outcome.files.begin(), outcome.files.end(), options_.output) != outcome.files.end();
    bool success = doc != nullptr && outcome.IsDone() && !stepFailed_ && !prompter_.Stopped() && !eventFailed_ &&
                   written;
    std::string failure = eventFailed_ ? eventFailure_ : outcome.failure;
    if (!success && failure.empty())
      failure = outcome.IsCancelled()                 ? "cancelled"
                : outcome.IsFailed() || stepFailed_ ? "a step of the run failed"
                                                      : "no model was exported";
    // The project holds the run's work (the cameras, the masks, the model):
    // it is saved when the run came as far as the export, also when the
    // export failed (a full disk where the project's folder has room).
    std::string saveFailure;
    bool saved = false;
    const bool reachedExport = doc != nullptr && outcome.command == 40005 && !outcome.IsCancelled() &&
                               !prompter_.Stopped() && !eventFailed_;
    if (options_.save && (success || reachedExport)) {
      const CStepOutcome save = doc->SaveDocumentStep(*options_.save);
      saved = save.IsDone();
      if (!saved)
        saveFailure = "the project could not be saved to " + CVGShownFilePath(options_.save->native()) +
                      (save.failure.empty() ? std::string() : ": " + save.failure);
    }
    if (success && !saved && options_.save) {
      success = false;
      failure = saveFailure;
      saveFailure.clear();
    }
    if (success) {
      std::fputs((Report(*doc, outcome.files, total) + "\n").c_str(), stdout);
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "tavo3d: make-all failed: %s\n", failure.c_str());
      if (!saveFailure.empty())
        std::fprintf(stderr, "tavo3d: make-all failed: %s\n", saveFailure.c_str());
      else if (saved)
        std::fprintf(stderr, "tavo3d: the project was saved to %s\n",
                     CVGShownFilePath(options_.save->native()).c_str());
    }
    code_ = success ? 0 : 1;
    // The program closes without a save question.
    if (doc != nullptr) doc->SetModifiedFlag(false);
    QWidget* main = CZELApp::GetMainWindow();
    // A stopped run may be inside a step that waits, and that step may
    // still change the project once it returns: the program ends all the
    // same. quit() would close the windows first, and a window whose
    // project the step marked again would ask to save, be declined and
    // keep the program running; exit() leaves every event loop at once.
    if (main == nullptr || main->close()) {
      QCoreApplication::quit();
    } else if (prompter_.Stopped() || eventFailed_) {
      QCoreApplication::exit(0);
    }
  }

  // The JSON line of a run: the files the export wrote with their sizes,
  // the model's figures and the times.
  std::string Report(CZELDoc& doc, const std::vector<fs::path>& files, double total) const {
    ZEL& engine = doc.GetEngine();
    const int maps = engine.IsTextured() ? static_cast<int>(engine.Data().textureMaps.size()) : 0;
    std::string out = "{\"output\": " + CVGJsonString(options_.output.string()) + ", \"files\": [";
    for (std::size_t k = 0; k < files.size(); ++k) {
      std::error_code error;
      const auto bytes = fs::file_size(files[k], error);
      out += (k ? ", " : "") + std::string("{\"path\": ") + CVGJsonString(files[k].string()) +
             ", \"bytes\": " + (error ? std::string("null") : std::to_string(bytes)) + "}";
    }
    const float* vertices = nullptr;
    const int* triangles = nullptr;
    int vertexCount = 0, triangleCount = 0;
    engine.GetModelArrays(vertices, vertexCount, triangles, triangleCount);
    int used = 0;
    for (int i = 0; i < engine.GetImageCount(); ++i)
      if (!engine.IsImageRejected(i) && engine.IsCameraSolved(i)) ++used;
    out += "], \"project\": " + (options_.save ? CVGJsonString(options_.save->string()) : std::string("null")) +
           ", \"triangles\": " + std::to_string(triangleCount) + ", \"texture_maps\": " + std::to_string(maps) +
           ", \"photographs\": " + std::to_string(engine.GetImageCount()) +
           ", \"photographs_used\": " + std::to_string(used) + ", \"seconds\": {";
    bool first = true;
    for (int id : order_) {
      const auto found = seconds_.find(id);
      if (found == seconds_.end()) continue;
      out += (first ? "\"" : ", \"") + std::to_string(id) + "\": " + Number(found->second);
      first = false;
    }
    out += "}, \"cpu_seconds\": {";
    first = true;
    for (int id : order_) {
      const auto found = cpuSeconds_.find(id);
      if (found == cpuSeconds_.end()) continue;
      out += (first ? "\"" : ", \"") + std::to_string(id) + "\": " + Number(found->second);
      first = false;
    }
    // The work done, to tell a photograph read, located or masked twice.
    const ZEL::WorkCounts work = engine.GetWorkCounts();
    out += "}, \"work\": {\"photograph_reads\": " + std::to_string(work.photographReads) +
           ", \"mat_searches\": " + std::to_string(work.matSearches) + ", \"masks\": " +
           std::to_string(work.masks);
    return out + "}, \"total_seconds\": " + Number(total) + ", \"total_cpu_seconds\": " +
           Number(ProcessCpuSeconds()) + "}";
  }

  CZELApp& app_;
  CMakeAllPrompter& prompter_;
  const MakeAllOptions& options_;
  // How the run ended, once the document (or the prompter's stop) told it.
  std::optional<CStepOutcome> outcome_;
  std::chrono::steady_clock::time_point start_, commandStart_;
  int currentCommand_ = 0;
  std::vector<int> order_;
  double commandCpuStart_ = 0.0;
  std::map<int, double> seconds_, cpuSeconds_;
  int dispatching_ = 0;
  bool finished_ = false, cancelling_ = false, stepFailed_ = false;
  // An event's handler failed, with this cause.
  bool eventFailed_ = false;
  std::string eventFailure_;
  int code_ = 1;
};

}  // namespace

bool AsksForMakeAll(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--make-all") == 0) return true;
  }
  return false;
}

MakeAllLine ParseMakeAllLine(const std::vector<std::string>& arguments) {
  MakeAllLine line;
  bool options = true, front = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--make-all" && !front) {
      front = true;
    } else if (options && arg == "--save") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        line.error = "--save needs a project file";
        return line;
      }
      line.options.save = fs::absolute(arguments[++i]);
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      line.error = "unknown option " + arg;
      return line;
    } else if (!arg.empty()) {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    line.error = "no OUTPUT given";
    return line;
  }
  line.options.output = fs::absolute(positional.front());
  if (!IsExportExtension(line.options.output)) {
    line.error = "OUTPUT must end in .wrl, .wrz, .3ds or .dae: " + positional.front();
    return line;
  }
  for (std::size_t k = 1; k < positional.size(); ++k) line.options.photographs.push_back(fs::absolute(positional[k]));
  if (line.options.photographs.empty()) line.error = "no photograph given";
  return line;
}

namespace {

// A message's text without its questions: every sentence that ends in a
// question mark goes, with the blank lines it leaves.
std::string WithoutQuestions(const std::string& text) {
  std::string out;
  bool blank = true;  // the last line kept was blank (or there is none)
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The line's sentences: each ends at a mark followed by a blank or the
    // line's end; those ending in a question mark go.
    std::string kept;
    bool asked = false;
    std::size_t from = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const char c = line[k];
      if ((c != '.' && c != '!' && c != '?') || (k + 1 < line.size() && line[k + 1] != ' ')) continue;
      std::string sentence = line.substr(from, k + 1 - from);
      from = k + 1;
      while (!sentence.empty() && sentence.front() == ' ') sentence.erase(0, 1);
      if (c == '?') {
        asked = true;
      } else if (!sentence.empty()) {
        kept += (kept.empty() ? "" : " ") + sentence;
      }
    }
    std::string rest = line.substr(from);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (!rest.empty()) kept += (kept.empty() ? "" : " ") + rest;
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    if (kept.empty() && (asked || blank)) continue;
    out += kept + "\n";
    blank = kept.empty();
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The questions that choose how a run goes on, answered by their default:
// the lens not recognised, sub-sampling large photographs, searching on for
// the mat, masking automatically, replacing the output's files.
bool IsRunQuestion(int textId) {
  return textId == 35044 || textId == 30538 || textId == 35006 || textId == 35045 || textId == 33006;
}

// A value refused by a dialog: its range message waits for another value.
bool IsRangeMessage(int textId) {
  return textId == kParseInt || textId == kParseReal || textId == kParseIntRange || textId == kParseRealRange;
}

}  // namespace

MessageAnswer CMakeAllPrompter::Message(const MessageRequest& request) {
  // A box without a title of its own shows the program's.
  const std::string title = request.title.empty() ? CZELApp::GetAppTitle() : request.title;
  const bool question = request.kind == MessageKind::Question || request.buttons != MessageButtons::Ok;
  // After the run has stopped, every question is declined.
  const MessageAnswer decline = request.buttons == MessageButtons::YesNoCancel ? MessageAnswer::Cancel
                                : request.buttons == MessageButtons::YesNo     ? MessageAnswer::No
                                                                               : MessageAnswer::Ok;
  if (!stopped_ && ((question && !IsRunQuestion(request.textId)) || IsRangeMessage(request.textId))) {
    stopped_ = true;
    stopMessage_ = question ? WithoutQuestions(request.text) : request.text;
    if (stopMessage_.empty()) stopMessage_ = "a question needs an answer: " + request.text;
    std::fprintf(stderr, "%s: %s\n", title.c_str(), stopMessage_.c_str());
    if (onStop_) onStop_();
    return decline;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), request.text.c_str());
  if (stopped_) return decline;
  return request.defaultAnswer;
}

std::optional<std::vector<fs::path>> CMakeAllPrompter::ChooseFiles(const FileRequest& request) {
  if (request.type != kFileAddImages) return std::nullopt;
  return options_.photographs;
}

std::optional<ExportChoice> CMakeAllPrompter::ChooseExport(const ExportRequest&) {
  const ExportNameCheck check = CheckExportName(options_.output, 1);
  CZELDoc* doc = CZELApp::GetActiveDocument();
  if (!check.accepted || doc == nullptr) return std::nullopt;
  ExportChoice choice;
  choice.path = options_.output;
  choice.type = check.exportType;
  choice.textureQuality = doc->GetEngine().GetTextureQuality();
  choice.geometryQuality = doc->GetEngine().GetGeometryQuality();
  choice.launchViewer = false;
  choice.useCurrentOrientation = false;
  return choice;
}

int CMakeAllPrompter::RunDialog(int, DialogValues&) { return 1; }

int RunMakeAll(CZELApp& app, const MakeAllOptions& options) {
  CMakeAllPrompter prompter(options);
  CZELApp::SetPrompter(&prompter);
  int code = 1;
  try {
    CMakeAllRun run(app, prompter, options);
    code = run.Exec();
  } catch (const std::exception& e) {
    // Outside any event's handler: the start, or the program's end.
    std::fprintf(stderr, "tavo3d: make-all failed: %s\n", CVGRunFailureCause(e).c_str());
    code = 1;
  }
  CZELApp::SetEventFailureHandler({});
  CZELApp::SetPrompter(nullptr);
  RemoveThisRunsUndoHistory();
  RemoveUndoFolderWhenEmpty();
  return code;
}
