#pragma once
// The project frame: the image list over the workspace in a splitter, and a
// hidden view that prints the mat. It hands "ZEL Wizard Closed" to the
// document.

#include <QMainWindow>
#include <QPointer>

#include <cstdint>

#include "app/core/CommandRouter.h"

class CWorkspace;
class QSplitter;

class CZELProjectFrame : public QMainWindow, public CMessageReceiver {
public:
  // Height of the image list pane, in pixels.
  static constexpr int kImageListHeight = 120;

  explicit CZELProjectFrame(QWidget* parent = nullptr);

  // Makes the client: false when a pane or the mat view cannot be made.
  virtual bool Create();

  // The workspace's current page; 0 without a workspace.
  int GetWorkspacePage() const;
  CWorkspace* GetWorkspace() const;
  QSplitter* GetSplitter() const;
  QWidget* GetImageList() const;
  QWidget* GetMatView() const;

  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override;
  // "ZEL Wizard Closed": the document takes the wizard back.
  virtual void OnWizardClosed(std::uintptr_t wizard);

protected:
  bool OnCreateClient();
  void showEvent(QShowEvent* event) override;

private:
  QPointer<QSplitter> splitter_;
  QPointer<CWorkspace> workspace_;
  QPointer<QWidget> imageList_;
  QPointer<QWidget> matView_;
  bool sized_ = false;
};
