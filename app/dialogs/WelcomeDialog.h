#pragma once
// The welcome dialog: a guided first run on the example project that ships
// with the program. The first page loads the example photographs into a new
// project (1099), opens the finished example project (OK) or starts the
// user's own project (Cancel); the second page starts Make All (40074).
// The check box 4901 is stored as "Usage"/"ShowWelcomeDialog".

#include <QDialog>
#include <QList>
#include <QPixmap>

#include <filesystem>
#include <optional>

class QCheckBox;
class QEventLoop;
class QPushButton;
class QStackedWidget;
class CZELDoc;

// The strip behind the Make All icon when the processing bar gives no
// images: 16-pixel cells, light grey (192, 192, 192) transparent.
QList<QPixmap> WelcomeFallbackImages();

class CWelcomeDialog : public QDialog {
public:
  // The image of the Make All command in the processing bar's list.
  static constexpr int kMakeAllImage = 12;
  static constexpr int kDone = 1, kCancel = 2, kNotShown = 3;

  // The example project's folder: the program folder, "Examples", "Doll".
  static std::filesystem::path DefaultExampleFolder();

  explicit CWelcomeDialog(QWidget* parent = nullptr, std::filesystem::path exampleFolder = DefaultExampleFolder());
  ~CWelcomeDialog() override;

  // The processing bar's normal images; none (or too few) gives the
  // fallback strip's icon.
  void SetImageList(const QList<QPixmap>* images);
  // The project the dialog works on; by default the program's document.
  void SetDocument(CZELDoc* doc) { doc_ = doc; }

  // Unless forced, shows nothing and gives 3 when the stored setting is not
  // "true"; otherwise runs the dialog and stores the check box.
  int DoModal();
  int ShowForced();

  // 0: the first page, 1: the second.
  int Page() const { return page_; }
  bool ShowOnStartup() const;

  // The buttons' steps.
  void OnLoadExample();
  void OnBuildModel();
  void OnOpenExample();

  void done(int result) override;
  void reject() override;

protected:
  // The main window closing ends the dialog with Cancel.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ShowPage(int page);
  CZELDoc* Document() const;

  std::filesystem::path folder_;
  CZELDoc* doc_ = nullptr;
  QList<QPixmap> images_;
  bool forced_ = false;
  int page_ = 0;
  QEventLoop* loop_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QCheckBox* showOnStartup_ = nullptr;
  QPushButton* load_ = nullptr;
  QPushButton* build_ = nullptr;
  QPushButton* makeAll_ = nullptr;
};
