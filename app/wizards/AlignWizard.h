#pragma once
// CZELAlignWizard: brings photographs taken after the object was moved (or
// from underneath, or without the mat) into a project with a model. Each
// listed photograph is a top view: the user lines the model up with it in
// the model view, and the one page, CZELAlignOptimisePage, can optimise the
// alignment against the photograph's silhouette on its worker thread.
//   Create(images)  busy state 1; the images are included again and those
//                   the engine still rejects are left out; false when none
//                   is left. The others of the project are shown ghosted,
//                   the listed ones marked as top views, and the first is
//                   shown on the model page.
//   GoTo(command)   0 the current image (else the first), 4513 first, 4514
//                   previous, 4515 next, 4516 last; leaving an image accepts
//                   the alignment found for it. CanGoTo enables the four
//                   navigation buttons (kept hidden).
//   OnImageShown    the document's report of the image it shows on the
//                   model page: the current image, its mask and caption.
//   OnClosed        Accept (Finish) accepts the current image's alignment,
//                   Cancel does not; then every image is shown plainly, the
//                   listed ones lose their top-view mark, every image without
//                   a solved camera is rejected, and the busy state is 0.
// The page: which silhouette to trust (radio 4528 "new silhouette too big",
// 4529 "both fairly accurate", 4530 "current geometry too big"; silhouette
// weights 0.1, 1.0 and 100.0), Start (4520) and Stop (4526). While the
// optimisation runs the busy state is 2 and each progress report redraws
// the views (hint 13). A failed optimisation shows its message and leaves
// the page usable. Without a mask for the current image nothing can start.
// RegisterAlignWizardOpener() makes the document open this wizard.

#include <string>
#include <vector>

#include "app/document/ZELModel.h"
#include "app/wizards/ThreadedWizardPage.h"
#include "app/wizards/Wizard.h"

class CZELDoc;
class CZELProjectImage;
class QButtonGroup;
class QLabel;
class CZELAlignWizard;

class CZELAlignOptimisePage : public CThreadedWizardPage {
public:
  explicit CZELAlignOptimisePage(CZELAlignWizard& wizard);
  ~CZELAlignOptimisePage() override;

  void OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  bool DoDataExchange(bool save) override;
  void UpdateControls() override;
  bool StartProcessing() override;
  void SetProgress(int percent) override;
  void OnWorkerFinished(bool result) override;

  // 4520 and 4526.
  void OnStart();
  void OnStop();
  // The navigation buttons' enabled states, the controls and the members
  // shown.
  void Refresh();
  // The silhouette weight of a trust choice.
  static float SilhouetteWeight(int choice);

  std::string caption;
  int trust = 1;
  bool maskAvailable = true;

protected:
  bool DoWork() override;

private:
  CZELAlignWizard& owner_;
  QLabel* caption_ = nullptr;
  QButtonGroup* choice_ = nullptr;
  float weight_ = 1.0f;
  std::vector<CZELProjectImage*> heldBack_;
  CWorkerOutcome outcome_;
};

class CZELAlignWizard : public CWizard {
public:
  enum Command : int { kCurrent = 0, kFirst = 4513, kPrevious = 4514, kNext = 4515, kLast = 4516 };

  explicit CZELAlignWizard(CZELDoc& document);
  ~CZELAlignWizard() override;

  bool Create(const std::vector<CZELProjectImage*>& images);
  void GoTo(int command);
  bool CanGoTo(int command) const;
  void OnImageShown(CZELProjectImage* image);
  void OnClosed(bool cancelled) override;

  CZELDoc& Document() const { return document_; }
  const std::vector<CZELProjectImage*>& Images() const { return images_; }
  // The place of the current image in the list; the count when none.
  int CurrentIndex() const { return current_; }
  CZELProjectImage* CurrentImage() const;
  int Task() const { return task_; }
  CZELAlignOptimisePage& Page() { return page_; }

private:
  void ReleaseShower();

  CZELDoc& document_;
  std::vector<CZELProjectImage*> images_;
  int current_ = 0;
  int task_ = 1;
  bool showerSet_ = false;
  CZELAlignOptimisePage page_;
};

void RegisterAlignWizardOpener();
