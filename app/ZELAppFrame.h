#pragma once
// The program's main window: the frame's message boxes with their titles and
// quiet mode, the status text stack, the registered messages and the close
// question.

#include <QMainWindow>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "app/CommandRouter.h"
#include "app/MainStatusBar.h"
#include "app/Prompter.h"

class CZELAppFrame : public QMainWindow, public CMessageReceiver {
public:
  explicit CZELAppFrame(QWidget* parent = nullptr);

  // Text id formatted with the inserts, title the title id's string (empty
  // when there is none), owned by the frame.
  MessageAnswer ShowMessage(int textId, int titleId, MessageKind kind, MessageButtons buttons,
                            const std::vector<std::string>& args = {},
                            MessageAnswer defaultAnswer = MessageAnswer::Ok);
  // Title 35000 when titleId is 0.
  void ShowError(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt);
  void ShowInfo(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt);
  bool AskYesNo(int textId, int titleId = 0, const std::optional<std::string>& arg = std::nullopt,
                MessageAnswer defaultAnswer = MessageAnswer::Yes);

  // In quiet mode a box of a kind whose box was ended with Ignore is not
  // shown again and gives its default answer; leaving quiet mode forgets.
  void SetQuietMessages(bool quiet);
  bool IsQuiet() const { return quiet_; }

  // Installs the main status bar (owned by the frame) and shows the
  // default text on it.
  void SetMainStatusBar(CMainStatusBar* bar);
  CMainStatusBar* GetMainStatusBar() const { return statusBar_; }

  // The status texts by string id, on the main status bar: the base text
  // and a stack above it. Nothing without a bar.
  void SetStatusText(int id);
  void PushStatusText(int id);
  void PopStatusText();
  std::string CurrentStatusText() const;

  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override;
  // "ZEL Wizard Closed" arrives here.
  virtual void OnWizardClosed(std::uintptr_t wizard);

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  bool quiet_ = false;
  bool suppressed_[3] = {false, false, false};
  QPointer<CMainStatusBar> statusBar_;
};
