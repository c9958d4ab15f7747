#pragma once
// The program's own window for its guides (HTML files of the program
// folder), for a desktop that has no program to open them with. One window
// per guide: asking again brings it to the front.

#include <QWidget>

#include <filesystem>

class QTextBrowser;

class CGuideWindow : public QWidget {
public:
  // Shows file in its window over owner; none when the file is not a guide
  // this window can show (an HTML or text file that can be read).
  static CGuideWindow* Show(const std::filesystem::path& file, QWidget* owner);
  // Whether the window can show a file of this name.
  static bool CanShow(const std::filesystem::path& file);

  const std::filesystem::path& File() const { return file_; }
  QTextBrowser* Browser() const { return browser_; }

private:
  CGuideWindow(std::filesystem::path file, QWidget* owner);

  std::filesystem::path file_;
  QTextBrowser* browser_ = nullptr;
};
