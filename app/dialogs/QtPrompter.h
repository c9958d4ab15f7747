#pragma once
// The Qt windows behind the prompter: message boxes, the file dialogs, the
// export dialog and the small dialogs addressed by id.

#include "app/core/Prompter.h"

// Shows Qt message boxes and file dialogs. Dialogs addressed by id and the
// export dialog are registered by the code that owns them.
class CQtPrompter : public CZELPrompter {
public:
  MessageAnswer Message(const MessageRequest& request) override;
  std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest& request) override;
  std::optional<ExportChoice> ChooseExport(const ExportRequest& request) override;
  int RunDialog(int dialogId, DialogValues& values) override;
  int RunModalDialog(int dialogId, QDialog& dialog, DialogValues& values) override;
};

// The one prompter of the program's Qt windows, which the shell installs as
// the default prompter.
CZELPrompter& QtWindowsPrompter();
