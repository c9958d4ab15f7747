#pragma once
// Shared pieces of the tests of the main road's wizards: a main window that
// hands a wizard's closing notice to the document, as the project frame
// does, a fixture of a new project of flat photographs with its wizard's
// opener registered, and pictures of the wizard for review in the test's
// output folder.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/core/CommandRouter.h"
#include "app/document/ZELDoc.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"

namespace stage_wizard_test {

class Frame : public QWidget, public CMessageReceiver {
public:
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam, std::intptr_t) override {
    if (message != RegisteredMessage::WizardClosed || !doc) return 0;
    ++closings;
    doc->OnWizardClosed(wparam);
    return 1;
  }
  CZELDoc* doc = nullptr;
  int closings = 0;
};

// A new project of flat photographs with one wizard's opener registered;
// the commands the document posts to the frame are recorded, the stages'
// only when the document's rules let them run, and the test runs them.
class StageWizardTest : public ::testing::Test {
protected:
  StageWizardTest(WizardKind kind, void (*registerOpener)()) : kind_(kind) {
    posted.router.SetMainWindow(&frame);
    // The test runs the queued steps itself.
    posted.onRecorded = [this] { doc.KeepStepOpen(); };
    frame.doc = &doc;
    registerOpener();
  }
  ~StageWizardTest() override {
    posted.onRecorded = {};
    CZELDoc::SetWizardOpener(kind_, {});
  }
  // Opens the project with photographs prefix0.png, prefix1.png, ...
  void OpenProject(const std::string& prefix, int photographs, int width, int height) {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.AddView(&view);
    for (int i = 0; i < photographs; ++i) {
      const std::filesystem::path file = scratch.path / (prefix + std::to_string(i) + ".png");
      ASSERT_TRUE(doc.AddImageFile(doctest_support::WriteFlatPhoto(file, width, height)));
    }
    posted.Take();
    view.hints.clear();
  }
  void TearDown() override { doc.RemoveView(&view); }

  ScratchFolder scratch;
  CScriptedPrompter prompter;
  // The wizard is a child of the frame: the frame goes after the document.
  Frame frame;
  doctest_support::PostedCommands posted{{40041, 40042, 40107, 40105, 41221},
                                         {40004, 40101, 40103, 40104, 40106, 40005}};
  CZELDoc doc;
  doctest_support::RecordingView view;

private:
  WizardKind kind_;
};

inline void PictureOf(QWidget& wizard, const char* name) {
  const std::filesystem::path out(TAVO_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(out);
  const QImage shot = wizard.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString((out / name).string()), "PNG"));
}

}  // namespace stage_wizard_test
