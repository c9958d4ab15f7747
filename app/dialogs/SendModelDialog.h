#pragma once
// The choice whether to send the model back to the image editor: from the
// palettes' send button (Send Model, Cancel) or at the end of a hand-over
// (also Close and Don't Send). Controls carry their ids as object names.

#include <filesystem>

#include <QString>

#include "app/dialogs/ToolTipDialog.h"

class QCheckBox;
class QLabel;
class QPushButton;

class CSendModelDialog : public CToolTipDialog {
public:
  // The results of DoModal.
  enum Result { kSend = 1, kCancel = 2, kCloseWithoutSending = 3 };

  // askBeforeClosing: the document has unsaved changes; sendAllowed: the
  // model is textured; palette: the palettes' form, else the hand-over's.
  CSendModelDialog(bool askBeforeClosing, bool sendAllowed, bool palette, QWidget* parent = nullptr);

  int DoModal();
  void OnInitDialog() override;

  // The banner's picture, built into the program.
  static QString BannerResource();

  // Prepare the model for painting in the image editor; read after DoModal.
  bool paintReady = false;

protected:
  void AddToolTips() override;
  void EnableControls() override;

private:
  void OnCloseWithoutSending();

  bool askBeforeClosing_;
  bool sendAllowed_;
  QLabel* banner_ = nullptr;
  QCheckBox* paintCheck_ = nullptr;
  QPushButton* send_ = nullptr;
};

// The send-model dialog through the program's prompter: 1 send, 2 cancel,
// 3 close without sending; paintReady is set from the check box.
int AskSendModel(bool handOver, bool askBeforeClosing, bool sendAllowed, bool& paintReady);
