#pragma once
// CWizard: the sheet of a wizard, a dialog with a header (title, subtitle
// and picture 506), a stack of pages keyed by their template ids and the
// buttons Back (0), Next (1), Finish (2) and Cancel (5), which reads "&Close"
// under the close-label flag. Button state flags: 1 Back, 2 Next, 4 Finish,
// 8 disabled Finish (Finish takes Next's place).
//
//   AddPage(page)        in sheet order; the wizard deletes pages still
//                        alive when it goes (pages may be members instead).
//   Create()             modeless, on the router's main window; shows the
//                        first page where the previous wizard closed
//                        ((22, 22) the first time). Opened while a modal
//                        window is up, it is modal above that window while
//                        that window is open; once it has closed, the
//                        wizard leaves the main window free, as a wizard
//                        opened over the main window does.
//   RunModal()           the same, run modally until it closes; a modal
//                        wizard sends no closing notice (its owner handles
//                        it once after the run).
//   UpdateButtons(page, back, next, finish)  the button state of the page:
//                        no Back on the first page, Finish for Next on the
//                        last, Cancel disabled on the last page with Next.
//   PressButton(code)    Next becomes Finish when the flags hold Finish and
//                        not Next; Finish and Cancel are posted (run from the
//                        event loop), the others run at once; 6 (Help) and 7
//                        press nothing.
//   SetAutomatic, Automate(code)  automatic mode: pages that are ready call
//                        Automate(1), which then posts "ZEL Wizard Automate"
//                        to the wizard to press the button for itself. A
//                        press by the wizard itself never ends automatic
//                        mode; a user's press does (SetAutomatic(false) in the
//                        pages' Next, Back and Cancel).
//   EndStep(outcome)     how a page's step ended, the one place where that
//                        matters to the wizard: a step that did not end well
//                        ends automatic mode whoever pressed (the wizard then
//                        waits for the user), and goes on to the document's
//                        stop listener (a failure with its cause), which
//                        ends the run there.
//   DestroyWindow()      every close ends here: running workers are stopped
//                        and joined, the position is kept for the next
//                        wizard, the window goes, and a modeless wizard sends
//                        "ZEL Wizard Closed" to the main window (wparam its
//                        CDocumentWizard pointer), whose receiver may delete
//                        it: nothing of the wizard is used after that.
//   Virtual: OnClosed(cancelled) stores the flag (concrete wizards undo
//   their state first); GetNextPage(page) and GetPrevPage(page) give a
//   template id, or 0 for the neighbouring page.
// The title bar's close and Esc become a posted Cancel press.

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/document/DocumentWizard.h"
#include "app/wizards/WizardPage.h"

class QLabel;
class QPushButton;
class QStackedWidget;

class CWizard : public QDialog, public CDocumentWizard, public CMessageReceiver {
public:
  enum Button : int { kBack = 0, kNext = 1, kFinish = 2, kCancel = 5, kHelp = 6, kNoButton = 7 };
  enum ButtonFlag : int { kFlagBack = 1, kFlagNext = 2, kFlagFinish = 4, kFlagDisabledFinish = 8 };

  CWizard();
  ~CWizard() override;

  void AddPage(CWizardPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  // The page's place in the sheet, -1 when it is not there.
  int GetPageIndex(const CWizardPage* page) const;
  CWizardPage* GetPage(int index) const;
  CWizardPage* FindPage(int templateId) const;
  CWizardPage* GetActivePage() const;
  // Shows the header's title and subtitle of the active page as it stands
  // now (a page whose subtitle changed while it was shown).
  void UpdateHeader();

  bool Create();
  int RunModal();
  bool DestroyWindow();

  void SetWizardButtons(int flags);
  int GetButtonFlags() const { return buttonFlags_; }
  void UpdateButtons(CWizardPage* page, bool back, bool next, bool finish);
  void PressButton(int code);

  void SetAutomatic(bool automatic);
  bool IsAutomatic() const { return automatic_; }
  void EndStep(const CStepOutcome& outcome);
  void Automate(int code);
  void SetCloseLabel(bool on) { closeLabel_ = on; }

  virtual void OnClosed(bool cancelled) { cancelled_ = cancelled; }
  virtual int GetNextPage(CWizardPage*) { return 0; }
  virtual int GetPrevPage(CWizardPage*) { return 0; }

  // CDocumentWizard
  bool IsCancelled() const override { return cancelled_; }
  void CloseWindow() override { DestroyWindow(); }

  // "ZEL Wizard Automate": presses lparam with the automating flag set.
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam,
                                    std::intptr_t lparam) override;

  void reject() override;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Modeless once the modal window it was opened over has closed.
  void FollowWindowBelow();
  void OnInitDialog();
  void ActivatePage(CWizardPage* page);
  void ShowHeader(const CWizardPage& page);
  void DoPress(int code);
  void PostPress(int code);
  void PostNcDestroy();

  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QPointer<CWizardPage> active_;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* finish_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<QPointer<CWizardPage>> pages_;
  // The modal window the wizard was opened over, while it is open.
  QPointer<QWidget> modalBelow_;
  bool closeLabel_ = true;
  bool cancelled_ = false;
  bool automatic_ = false;
  bool automating_ = false;
  int buttonFlags_ = kFlagBack | kFlagNext;
  bool modal_ = false;
  bool started_ = false;
  bool destroying_ = false;
};
