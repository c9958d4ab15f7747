#pragma once
// CZELTextureWizard: generates the model's texture maps on a worker thread,
// on its one page CZELTextureGeneratePage (settings, then the generation on
// the same page).
//   Create()    busy state 1 while open; images not used for texturing are
//               shown ghosted until it closes.
//   OnClosed    every image shown plainly again, busy state 0.
// The page's settings: texture map size (edit 4613, 32..1600 as typed; a
// size the program holds, a project's up to 8192, say, shown and made as
// it is), tone correction (1516) and boosting (4614).
// While the worker runs, each finished sub-step of the texturing is posted
// to the page as "ZEL Update Subtask Complete": the first of a run refreshes
// the model and re-frames the views (hint 11), every later one and the end
// of the run redraw the texture (hint 12). When the worker ends, success or
// not, the main frame shows the model palette (40042).
// RegisterTextureWizardOpener() makes the document open this wizard.

#include "app/document/ZELModel.h"
#include "app/wizards/ThreadedWizardPage.h"
#include "app/wizards/Wizard.h"

class CZELDoc;
class QCheckBox;
class QLineEdit;
class ZEL;
class CZELTextureWizard;

// Posts "ZEL Update Subtask Complete" (0, 0) to a page whenever a reporter
// at the level it observes reaches 100 percent (worker thread).
class CSubtaskNotifier : public CVGProgressObserver {
public:
  explicit CSubtaskNotifier(QObject* page) : page_(page) {}
  void Update(CVGProgressState* source) override;

private:
  QPointer<QObject> page_;
};

class CZELTextureGeneratePage : public CDualThreadedWizardPage {
public:
  explicit CZELTextureGeneratePage(CZELTextureWizard& wizard);
  ~CZELTextureGeneratePage() override;

  bool OnSetActive() override;
  bool DoDataExchange(bool save) override;
  void UpdateControls() override;
  bool StartProcessing() override;
  void OnWorkerFinished(bool result) override;
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override;

  bool boosting = false;
  bool toneCorrection = false;
  int mapSize = 1024;

protected:
  bool DoWork() override;

private:
  void OnSubtaskComplete();

  CZELTextureWizard& owner_;
  QLineEdit* sizeEdit_ = nullptr;
  QCheckBox* toneCheck_ = nullptr;
  QCheckBox* boostCheck_ = nullptr;
  bool firstSubtask_ = true;
  CWorkerOutcome outcome_;
  CSubtaskNotifier notifier_{this};
};

class CZELTextureWizard : public CWizard {
public:
  CZELTextureWizard(CZELDoc& document, ZEL& engine);

  bool Create();
  void OnClosed(bool cancelled) override;

  CZELDoc& Document() const { return document_; }
  ZEL& Engine() const { return engine_; }
  CZELTextureGeneratePage& Page() { return page_; }

private:
  CZELDoc& document_;
  ZEL& engine_;
  CZELTextureGeneratePage page_;
};

void RegisterTextureWizardOpener();
