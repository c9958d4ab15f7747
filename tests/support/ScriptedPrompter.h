/*
 * Stands in for the user and the desktop in tests: the test queues answers, the program's requests
 * consume them, and what was asked stays readable afterwards. Message boxes, file choices, export
 * choices and dialogs have separate queues, so order is checked within a kind but not between
 * kinds. Expectations must be queued before the program asks, and they return the object so that
 * they chain. The launcher works the same way without a script, with one flag deciding the result
 * of its calls.
 */
#pragma once
// A prompter that answers from a script and records every request; a prompt
// the script does not expect fails the test. Installed for its lifetime.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/Launcher.h"
#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"

class CScriptedPrompter : public CZELPrompter {
public:
  struct Answer {
    int textId;
    MessageAnswer answer;
  };

  // The members are built before this body runs, so the queues are ready once the program can
  // reach the object.
  CScriptedPrompter() { CZELApp::SetPrompter(this); }
  ~CScriptedPrompter() override {
    CZELApp::SetPrompter(nullptr);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty queue.
    EXPECT_TRUE(script.empty()) << "the script expected " << script.size() << " more prompt(s), next "
                                << script.front().textId;
    EXPECT_TRUE(exports.empty()) << "the script expected the export dialog";
    EXPECT_TRUE(dialogs.empty()) << "the script expected dialog " << dialogs.front().dialogId;
  }
  // The program is given this object's address, and a copy would uninstall the prompter when it
  // was destroyed.
  CScriptedPrompter(const CScriptedPrompter&) = delete;
  CScriptedPrompter& operator=(const CScriptedPrompter&) = delete;

  // Expects a message box with textId next, answered with answer.
  CScriptedPrompter& Expect(int textId, MessageAnswer answer = MessageAnswer::Ok) {
    script.push_back({textId, answer});
    return *this;
  }
  // An empty optional is itself a scripted answer and is returned without a failure; only an empty
  // queue makes the request unexpected.
  CScriptedPrompter& ExpectFiles(std::optional<std::vector<std::filesystem::path>> answer) {
    files.push_back(std::move(answer));
    return *this;
  }

  MessageAnswer Message(const MessageRequest& request) override {
    // Recorded before matching, so AskedIds also lists prompts that the script did not expect.
    asked.push_back(request);
    // Runs before the script is looked at, so the callback can still queue the answer to this very
    // prompt.
    if (whileAsked) whileAsked(request);
    // A mismatch leaves the front entry in place. With 10 scripted and 15 asked, 15 fails and gets
    // its default answer, and a later 10 still matches.
    if (script.empty() || script.front().textId != request.textId) {
      ADD_FAILURE() << "unexpected prompt " << request.textId << ": " << request.text;
      return request.defaultAnswer;
    }
    const MessageAnswer answer = script.front().answer;
    script.pop_front();
    return answer;
  }
  std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest& request) override {
    fileRequests.push_back(request);
    if (files.empty()) {
      ADD_FAILURE() << "unexpected file dialog of type " << request.type;
      return std::nullopt;
    }
    // Copied, because pop_front destroys the element.
    auto answer = files.front();
    files.pop_front();
    return answer;
  }
  // Expects the export dialog next, answered with choice (none: Cancel).
  CScriptedPrompter& ExpectExport(std::optional<ExportChoice> choice) {
    exports.push_back(std::move(choice));
    return *this;
  }
  // Expects the dialog dialogId next, ending with result and the values out.
  CScriptedPrompter& ExpectDialog(int dialogId, int result, DialogValues out = {}) {
    dialogs.push_back({dialogId, result, std::move(out)});
    return *this;
  }

  std::optional<ExportChoice> ChooseExport(const ExportRequest& request) override {
    exportRequests.push_back(request);
    if (exports.empty()) {
      ADD_FAILURE() << "unexpected export dialog";
      return std::nullopt;
    }
    auto answer = exports.front();
    exports.pop_front();
    return answer;
  }
  int RunDialog(int dialogId, DialogValues& values) override {
    // Keeps the values as the caller passed them in, before the scripted ones replace them below.
    dialogRequests.emplace_back(dialogId, values);
    if (dialogs.empty() || dialogs.front().dialogId != dialogId) {
      ADD_FAILURE() << "unexpected dialog " << dialogId;
      return 2;
    }
    const ScriptedDialog answer = dialogs.front();
    dialogs.pop_front();
    // With no scripted numbers or texts the caller's values stay untouched; otherwise the whole
    // set is replaced, not merged.
    if (!answer.out.numbers.empty() || !answer.out.texts.empty()) values = answer.out;
    return answer.result;
  }

  std::vector<int> AskedIds() const {
    std::vector<int> ids;
    for (const MessageRequest& r : asked) ids.push_back(r.textId);
    return ids;
  }

  struct ScriptedDialog {
    int dialogId;
    int result;
    DialogValues out;
  };

  // Called with each message box while it is up, before it is answered: what
  // the windows behind it show then.
  std::function<void(const MessageRequest&)> whileAsked;
  std::deque<Answer> script;
  std::deque<std::optional<ExportChoice>> exports;
  std::deque<ScriptedDialog> dialogs;
  std::vector<ExportRequest> exportRequests;
  std::vector<std::pair<int, DialogValues>> dialogRequests;
  std::deque<std::optional<std::vector<std::filesystem::path>>> files;
  std::vector<MessageRequest> asked;
  std::vector<FileRequest> fileRequests;
};

// Records what the program would open or start.
class CRecordingLauncher : public CZELLauncher {
public:
  CRecordingLauncher() { CZELApp::SetLauncher(this); }
  ~CRecordingLauncher() override { CZELApp::SetLauncher(nullptr); }
  CRecordingLauncher(const CRecordingLauncher&) = delete;
  CRecordingLauncher& operator=(const CRecordingLauncher&) = delete;

  bool OpenWithDesktop(const std::filesystem::path& file) override {
    opened.push_back(file);
    return succeed;
  }
  bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    started.emplace_back(program, args);
    return succeed;
  }

  // Returned by both calls; when false, the request is still recorded.
  bool succeed = true;
  std::vector<std::filesystem::path> opened;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
};
