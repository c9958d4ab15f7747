#pragma once
// The program's own window for its guides (HTML files of the program
// folder), for a desktop that has no program to open them with. One window
// per guide: asking again brings it to the front.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <vector>

class QTextBrowser;

class CGuideWindow : public QWidget {
public:
  // Shows file in its window over owner (over the modal dialog that is up
  // until it closes); none when the file is not a guide this window can
  // show (an HTML or text file that can be read).
  static CGuideWindow* Show(const std::filesystem::path& file, QWidget* owner);
  // Whether the window can show a file of this name.
  static bool CanShow(const std::filesystem::path& file);

  const std::filesystem::path& File() const { return file_; }
  QTextBrowser* Browser() const { return browser_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  CGuideWindow(std::filesystem::path file, QWidget* owner);
  static std::vector<QPointer<CGuideWindow>>& OpenWindows();
  // Moves to owner once the modal dialog has closed.
  void FollowOwnerAfter(QWidget* modal, QWidget* owner);
  // Another parent, in the same place on the screen.
  void MoveTo(QWidget* parent);

  std::filesystem::path file_;
  QTextBrowser* browser_ = nullptr;
  QPointer<QWidget> modal_;
  QPointer<QWidget> owner_;
};
