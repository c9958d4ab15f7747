#pragma once
// CZELCalibrateWizard: calibrates the radial distortion of a lens from
// photographs of the printed lens grid, loads a saved calibration, or sets
// lens correction aside. It runs modally (its opener returns when it has
// closed) and holds the document's lens-wizard flag meanwhile, so that the
// mat printing prints the grid. Its Cancel button reads "&Close".
// Pages, in this order:
//   task (802)        new calibration (5006), load a calibration file
//                     (5007: a file that cannot be read keeps the page), or
//                     ignore lens distortion (5008: the corrected copies are
//                     deleted); a loaded file and "ignore" close the wizard
//                     without applying anything.
//   print and load (1539)  5009 prints the grid (command 40007), 5010 loads
//                     the photographs and starts the calibration; Next only
//                     once photographs are loaded. Step 2 reads 5034 (with
//                     picture 5036) for photographs with camera data, else
//                     5035.
//   processing (1540) the calibration, inline on the GUI thread, starts by
//                     itself unless it has run for these photographs; the
//                     results follow when it has calibrated. A failed run
//                     (35041, with each photograph and what failed for it)
//                     keeps the page, which then says so and offers Back
//                     to other photographs, never a calibration to finish:
//                     from before the message on, the bar is empty, the
//                     busy sign and the "please wait" subtitle gone, and
//                     the status reads 35041.
//   results (1541)    the photographs one at a time (5021, 5022, cyclic),
//                     uncorrected (5030) and corrected by the new calibration
//                     (5029), with the file name (5023); 5033 saves the
//                     calibration. A photograph the preview cannot show
//                     leaves both pictures empty and the page usable.
// Finish applies the new calibration; Close does not.
// RegisterLensWizardOpener() makes the document run this wizard.

#include "app/wizards/DualWizardPage.h"
#include "app/wizards/Wizard.h"

class CZELDoc;
class QButtonGroup;
class QLabel;
class CZELCalibrateWizard;

class CZELCalibrateTaskPage : public CWizardPage {
public:
  explicit CZELCalibrateTaskPage(CZELCalibrateWizard& wizard);

  bool OnSetActive() override;
  bool DoDataExchange(bool save) override;
  int OnWizardNext() override;

  int task = 0;

private:
  CZELCalibrateWizard& owner_;
  QButtonGroup* choice_ = nullptr;
};

class CZELCalibrateLoadPage : public CWizardPage {
public:
  explicit CZELCalibrateLoadPage(CZELCalibrateWizard& wizard);

  bool OnSetActive() override;
  // 5009 and 5010.
  void OnPrint();
  void OnLoadPhotos();

  bool photosLoaded = false;

private:
  CZELCalibrateWizard& owner_;
};

// The calibration step on the page's progress controls: the inline step of
// the dual pages, without their settings mode.
class CZELCalibrateProcessPage : public CDualWizardPage {
public:
  explicit CZELCalibrateProcessPage(CZELCalibrateWizard& wizard);

  bool IsFirstPage() override { return CWizardPage::IsFirstPage(); }
  bool IsLastPage() override { return CWizardPage::IsLastPage(); }
  void UpdateControls() override;
  // 35041 once a run has failed.
  int GetStatusStringId() override;
  // None once a run has failed.
  int SubtitleId() const override;
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;

  bool done = false;
  // The last run gave no calibration.
  bool failed = false;

protected:
  bool Process() override;
  // The outcome the document settled the run with.
  CStepOutcome ProcessStep() override;

private:
  // The page of a failed run: an empty bar, the failure's status and header.
  void ShowFailure();
  // The last run was cancelled: nothing to show, and Next runs it again.
  bool cancelled_ = false;

  CZELCalibrateWizard& owner_;
};

class CZELCalibrateResultsPage : public CWizardPage {
public:
  explicit CZELCalibrateResultsPage(CZELCalibrateWizard& wizard);

  bool IsLastPage() override { return true; }
  void OnInitDialog() override;
  bool OnSetActive() override;
  // 5021, 5022 and 5033.
  void OnPrevious();
  void OnNext();
  void OnSave();
  void UpdatePreview();

  int photoIndex = 0;

private:
  CZELCalibrateWizard& owner_;
  QLabel* photo_ = nullptr;
  QLabel* corrected_ = nullptr;
  QLabel* name_ = nullptr;
};

class CZELCalibrateWizard : public CWizard {
public:
  enum PageId : int { kTaskPage = 802, kLoadPage = 1539, kProcessPage = 1540, kResultsPage = 1541 };

  CZELCalibrateWizard(CZELDoc& document, bool exifFlag);

  int GetNextPage(CWizardPage* page) override;
  int GetPrevPage(CWizardPage* page) override;
  void OnClosed(bool cancelled) override;
  // A new run for new photographs: the processing page runs again, and a
  // Next press is posted.
  void RestartProcessing();

  CZELDoc& Document() const { return document_; }
  bool ExifFlag() const { return exifFlag_; }
  CZELCalibrateTaskPage& TaskPage() { return task_; }
  CZELCalibrateLoadPage& LoadPage() { return load_; }
  CZELCalibrateProcessPage& ProcessPage() { return process_; }
  CZELCalibrateResultsPage& ResultsPage() { return results_; }

private:
  CZELDoc& document_;
  bool exifFlag_;
  CZELCalibrateTaskPage task_;
  CZELCalibrateLoadPage load_;
  CZELCalibrateProcessPage process_;
  CZELCalibrateResultsPage results_;
};

void RegisterLensWizardOpener();
