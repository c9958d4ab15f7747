#pragma once
// The project frame: the image list over the workspace in a splitter, and a
// hidden view that prints the mat. It is made for one project document and
// command router, which it hands the views of its slots. It hands "ZEL
// Wizard Closed" to the program's document while there is one (none while
// the document is being destroyed).

#include <QMainWindow>
#include <QPointer>

#include <cstdint>

#include "app/core/CommandRouter.h"

class CWorkspace;
class CZELDoc;
class QSplitter;

class CZELProjectFrame : public QMainWindow, public CMessageReceiver {
public:
  // Height of the image list pane, in pixels.
  static constexpr int kImageListHeight = 120;

  // document and router: what the frame works with and hands its slots;
  // none for a frame made without them.
  explicit CZELProjectFrame(CZELDoc* document = nullptr, CCommandRouter* router = nullptr,
                            QWidget* parent = nullptr);

  // Makes the client: false when a pane or the mat view cannot be made.
  virtual bool Create();

  // The workspace's current page; 0 without a workspace.
  int GetWorkspacePage() const;
  CWorkspace* GetWorkspace() const;
  QSplitter* GetSplitter() const;
  QWidget* GetImageList() const;
  QWidget* GetMatView() const;
  CZELDoc* GetDocument() const { return document_; }
  CCommandRouter* GetRouter() const { return router_; }

  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override;
  // "ZEL Wizard Closed": the document takes the wizard back.
  virtual void OnWizardClosed(std::uintptr_t wizard);

protected:
  bool OnCreateClient();
  void showEvent(QShowEvent* event) override;

private:
  CZELDoc* document_;
  CCommandRouter* router_;
  QPointer<QSplitter> splitter_;
  QPointer<CWorkspace> workspace_;
  QPointer<QWidget> imageList_;
  QPointer<QWidget> matView_;
  bool sized_ = false;
};
