// The project frame's panes.

#include "app/frame/ZELProjectFrame.h"

#include <QSplitter>

#include <algorithm>

#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/Workspace.h"

// Both pointers are borrowed and may be null. The panes do not exist until Create has run, so the
// getters return null before that.
CZELProjectFrame::CZELProjectFrame(CZELDoc* document, CCommandRouter* router, QWidget* parent)
    : QMainWindow(parent), document_(document), router_(router) {}

bool CZELProjectFrame::Create() { return OnCreateClient(); }

// A false return may leave some parts made. They are children of the frame or the splitter, so Qt
// deletes them with the frame.
bool CZELProjectFrame::OnCreateClient() {
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName("ProjectSplitter");
  splitter_->setChildrenCollapsible(false);
  imageList_ = MakeFrameSlot(FrameSlot::ImageList, {splitter_, nullptr, document_, router_});
  if (!imageList_) return false;
  auto* workspace = new CWorkspace(document_, router_, splitter_);
  workspace_ = workspace;
  if (!workspace->Create()) return false;
  // The order of these two calls fixes the pane indices, image list 0 and workspace 1, which the
  // stretch factors and showEvent's sizes rely on.
  splitter_->addWidget(imageList_);
  splitter_->addWidget(workspace);
  // The image list keeps its height when the window grows or shrinks.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  setCentralWidget(splitter_);

  // The print view takes the print commands first; it is never shown.
  matView_ = MakeFrameSlot(FrameSlot::MatView, {this, nullptr, document_, router_});
  if (!matView_) return false;
  matView_->hide();
  return true;
}

CWorkspace* CZELProjectFrame::GetWorkspace() const { return workspace_; }
QSplitter* CZELProjectFrame::GetSplitter() const { return splitter_; }
QWidget* CZELProjectFrame::GetImageList() const { return imageList_; }
QWidget* CZELProjectFrame::GetMatView() const { return matView_; }

void CZELProjectFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show sets the heights; later ones keep the split the user has dragged.
  if (sized_ || !splitter_) return;
  // The panes get their heights once the window has one: the image list
  // 120 pixels, the workspace the rest.
  sized_ = true;
  // The floor of 240 keeps the workspace's share from falling below 120: a height of 200 gives 120
  // and 120, a height of 700 gives 120 and 580.
  const int total = std::max(splitter_->height(), 2 * kImageListHeight);
  splitter_->setSizes({kImageListHeight, total - kImageListHeight});
}

int CZELProjectFrame::GetWorkspacePage() const { return workspace_ ? workspace_->GetCurrentPage() : 0; }

std::intptr_t CZELProjectFrame::OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                                    std::intptr_t) {
  if (message != RegisteredMessage::WizardClosed) return 0;
  OnWizardClosed(wparam);
  return 1;
}

// The document is asked for anew because document_ is a plain pointer that this class never
// clears.
void CZELProjectFrame::OnWizardClosed(std::uintptr_t wizard) {
  if (CZELDoc* doc = CZELApp::GetActiveDocument()) doc->OnWizardClosed(wizard);
}
