#pragma once
// CZELSurfaceWizard: builds the model's surface from the masked photographs
// and then optimises it. Pages, in sheet order:
//   CZELSurfaceTaskPage (440)    which task: 0 build the wireframe, 1
//                                optimise the surface (radio 4300, 4301);
//   CZELSurfaceSavantPage (441)  the wireframe's parameters, then the build
//                                inline on the GUI thread;
//   CZELSurfaceSnakePage (442)   the optimisation's parameters, then the
//                                optimiser on a worker thread, with Pause
//                                (4334) and Continue (4344) and three stage
//                                rows.
// With too few usable views the task controls are disabled; when a model
// exists the task is then 2, for which no page exists: Next stays disabled
// and an automatic run ends here, its command queue cleared, so an
// unattended run stops instead of waiting. A successful build selects
// "Optimize Surface" and returns to the task page.
//   Create()    busy state 1 while open; images not used for geometry are
//               shown ghosted until it closes.
//   OnClosed    images plain again, busy state 0; outside automatic mode,
//               without decimation levels the main frame is asked to set
//               them up (40105).
// Pause and Continue are cooperative: the worker waits at the optimiser's
// next progress report made outside the engine lock.
// RegisterSurfaceWizardOpener() makes the document open this wizard.

#include <array>
#include <optional>

#include "app/document/ZELModel.h"
#include "app/wizards/DualWizardPage.h"
#include "app/wizards/TextureWizard.h"
#include "app/wizards/ThreadedWizardPage.h"
#include "app/wizards/Wizard.h"

class CZELDoc;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class ZEL;
class CZELSurfaceWizard;

// What the optimisation page shows for the engine's stage s (-1 none, 0-4)
// and the reporter's percent p: the percentage, and the icon of each stage
// row (0 waiting, 1 done, 2 running).
struct OptimisationStageDisplay {
  int percent = 0;
  std::array<int, 3> icons{};
};
OptimisationStageDisplay ShowOptimisationStage(int stage, int percent);

class CZELSurfaceTaskPage : public CWizardPage {
public:
  explicit CZELSurfaceTaskPage(CZELSurfaceWizard& wizard);
  bool OnSetActive() override;
  int OnWizardNext() override;
  bool DoDataExchange(bool save) override;

  int choice = 0;

private:
  CZELSurfaceWizard& owner_;
  QButtonGroup* group_ = nullptr;
};

// "The project's maximum surface error %1 lies outside %2; the wireframe is
// made with %3.": the wireframe page shows no field for it, so a project's
// value outside the range its row gives (the file format and the developer
// tools take any) is held to the nearest limit and said once.
inline constexpr int kSurfaceErrorHeldText = 35082;

class CZELSurfaceSavantPage : public CDualWizardPage {
public:
  explicit CZELSurfaceSavantPage(CZELSurfaceWizard& wizard);
  bool OnSetActive() override;
  bool DoDataExchange(bool save) override;
  void UpdateControls() override;
  void OnProcessingFinished(const CStepOutcome& outcome) override;

  double decimationThreshold = 1.0;
  int maxTriangles = 32;
  float maxSurfaceError = 0.0f;

protected:
  bool Process() override;
  // The build's outcome, with the words of its failure.
  CStepOutcome ProcessStep() override;

private:
  CZELSurfaceWizard& owner_;
  QLineEdit* thresholdEdit_ = nullptr;
  QLineEdit* trianglesEdit_ = nullptr;
  QLineEdit* errorEdit_ = nullptr;
  // The engine's surface error last said to be held, if any.
  std::optional<float> heldSurfaceError_;
};

class CZELSurfaceSnakePage : public CDualThreadedWizardPage {
public:
  explicit CZELSurfaceSnakePage(CZELSurfaceWizard& wizard);
  ~CZELSurfaceSnakePage() override;

  void OnInitDialog() override;
  bool OnSetActive() override;
  bool DoDataExchange(bool save) override;
  void UpdateControls() override;
  void OnWorkerFinished(bool result) override;
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override;
  void OnPause();
  void OnContinue();
  bool IsPausedByUser() const { return paused_; }
  // The icon index each stage row shows now.
  std::array<int, 3> StageIcons() const { return icons_; }

  int qualityLevel = 1;
  int maxImages = 32;
  bool constrainInside = false;

protected:
  bool DoWork() override;
  void OnProgress(CVGProgressState* reporter) override;

private:
  void ShowStage(int stage, int percent);

  CZELSurfaceWizard& owner_;
  QSlider* quality_ = nullptr;
  QLineEdit* imagesEdit_ = nullptr;
  QCheckBox* constrain_ = nullptr;
  std::array<QLabel*, 3> iconLabels_{};
  std::array<int, 3> icons_{};
  QPushButton* pause_ = nullptr;
  QPushButton* continue_ = nullptr;
  bool paused_ = false;
  CWorkerOutcome outcome_;
  CSubtaskNotifier stepNotifier_{this};
  CSubtaskNotifier subStepNotifier_{this};
};

class CZELSurfaceWizard : public CWizard {
public:
  CZELSurfaceWizard(CZELDoc& document, ZEL& engine);

  bool Create();
  int GetNextPage(CWizardPage* page) override;
  int GetPrevPage(CWizardPage* page) override;
  void OnClosed(bool cancelled) override;

  CZELDoc& Document() const { return document_; }
  ZEL& Engine() const { return engine_; }
  CZELSurfaceTaskPage& TaskPage() { return task_; }
  CZELSurfaceSavantPage& WireframePage() { return savant_; }
  CZELSurfaceSnakePage& OptimisationPage() { return snake_; }

private:
  CZELDoc& document_;
  ZEL& engine_;
  CZELSurfaceTaskPage task_;
  CZELSurfaceSavantPage savant_;
  CZELSurfaceSnakePage snake_;
};

void RegisterSurfaceWizardOpener();
