// The settings dialog on screen: range checks at OK, the busy document's
// dialog, Defaults, and the Settings command on a document.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/ZELApp.h"
#include "app/dialogs/QtPrompter.h"
#include "app/dialogs/SettingsDialog.h"
#include "app/document/Framework.h"
#include "engine/ZEL.h"
#include "platform/CVGSettings.h"
#include "tests/app/ModalDialogs.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchMount.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

namespace fs = std::filesystem;

class RecordingView : public CFrameworkView {
public:
  void OnUpdate(CFrameworkView*, long hint, CFrameworkObject*) override { hints.push_back(hint); }
  std::vector<long> hints;
};

class FakeDocument : public CFrameworkDocument {
public:
  FakeDocument() {
    AddView(&view);
    view.hints.clear();
  }
  ~FakeDocument() override { RemoveView(&view); }
  RecordingView view;
};

// Runs what on the settings dialog once its modal loop is up.
void WhenModal(std::function<void(CSettingsDialog&)> what) { modal::WhenModal<CSettingsDialog>(std::move(what)); }

using modal::Click;
using modal::Find;

// A clean store for each test.
class SettingsDialogTest : public ::testing::Test {
protected:
  void SetUp() override { QSettings("Brelmont, Inc.", "Zovrin Tavo 3D CX").clear(); }
  void TearDown() override { CSettingsDialog::SetColourChooser(nullptr); }
};

// OK over a settings file that cannot be written (for cause) in folder, where
// the store is moved: the engine takes the values, and a real error box
// names the file and the cause. The store and the prompter are the test
// program's again after. Each case below has a scratch folder of its own
// and reports itself run or skipped: a folder in the file's place, and
// (where a file system can be mounted) a read-only one, which root cannot
// write through either.
void ExpectOkSaysTheSettingsCannotBeStored(const fs::path& folder, const std::string& cause) {
  CQtPrompter qt;
  CZELApp::SetPrompter(&qt);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.string()));
  CloseProfile();
  const struct Restore {
    ~Restore() {
      CZELApp::SetPrompter(nullptr);
      QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
      CloseProfile();
    }
  } restore;
  const std::string file = (folder / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf").string();
  ASSERT_EQ(ProfilePath(), file);
  ZEL engine;
  FakeDocument doc;
  WhenModal([](CSettingsDialog& dialog) {
    Find<QLineEdit>(dialog, "1514")->setText("5000");
    Click(dialog, "1");
  });
  // The box that follows, as shown.
  QString title, text;
  bool critical = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    title = box->windowTitle();
    text = box->text();
    critical = box->icon() == QMessageBox::Critical;
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(10);
  EXPECT_TRUE(RunSettingsCommand(doc, engine, true));
  poll.stop();
  EXPECT_EQ(engine.GetMaxTriangles(), 5000);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(doc.view.hints, (std::vector<long>{15}));
  EXPECT_TRUE(critical);
  EXPECT_EQ(text.toStdString(),
            "The settings could not be stored in " + file + ". They apply until the program ends.\n" + cause);
  EXPECT_FALSE(title.isEmpty());
}

}  // namespace


TEST_F(SettingsDialogTest, AValueOutOfRangeRefusesOkAndFocusesTheField) {
  ZEL engine;
  FakeDocument doc;
  CScriptedPrompter prompter;
  prompter.Expect(61715);
  bool checked = false;
  WhenModal([&](CSettingsDialog& dialog) {
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Zovrin Tavo 3D CX Settings");
    auto* threshold = Find<QLineEdit>(dialog, "1500");
    EXPECT_EQ(threshold->text(), "1.5");
    QTest::mouseClick(Find<QLineEdit>(dialog, "1512"), Qt::LeftButton);
    threshold->setText("10.5");
    Click(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(threshold->hasFocus());
    checked = true;
    Click(dialog, "2");
  });
  EXPECT_FALSE(RunSettingsCommand(doc, engine, true));
  EXPECT_TRUE(checked);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].text, "Please enter a number between 0 and 10.");
  EXPECT_EQ(engine.GetBackgroundThreshold(), 1.5f);
  EXPECT_TRUE(doc.view.hints.empty());
  EXPECT_FALSE(doc.IsModified());
}

TEST_F(SettingsDialogTest, OkWithoutChangesSendsTheHintButLeavesTheDocumentUnmodified) {
  ZEL engine;
  FakeDocument doc;
  WhenModal([](CSettingsDialog& dialog) { Click(dialog, "1"); });
  EXPECT_TRUE(RunSettingsCommand(doc, engine, true));
  EXPECT_EQ(doc.view.hints, (std::vector<long>{15}));
  EXPECT_FALSE(doc.IsModified());
  // OK stores the settings at once.
  EXPECT_EQ(GetProfileInt("Settings", "MaxTriangles", -1), 4000);
  EXPECT_EQ(GetProfileInt("Settings", "AutoScroll", -1), 1);

  // Cancel after edits changes nothing at all.
  WhenModal([](CSettingsDialog& dialog) {
    Find<QLineEdit>(dialog, "1514")->setText("5000");
    Find<QCheckBox>(dialog, "4806")->setChecked(false);
    Click(dialog, "2");
  });
  EXPECT_FALSE(RunSettingsCommand(doc, engine, true));
  EXPECT_EQ(engine.GetMaxTriangles(), 4000);
  EXPECT_EQ(GetProfileInt("Settings", "AutoScroll", -1), 1);
  EXPECT_EQ(GetProfileInt("Settings", "MaxTriangles", -1), 4000);
  EXPECT_EQ(doc.view.hints.size(), 1u);

  // OK after an edit marks the document modified.
  WhenModal([](CSettingsDialog& dialog) {
    Find<QLineEdit>(dialog, "1514")->setText("5000");
    Click(dialog, "1");
  });
  EXPECT_TRUE(RunSettingsCommand(doc, engine, true));
  EXPECT_EQ(engine.GetMaxTriangles(), 5000);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(GetProfileInt("Settings", "MaxTriangles", -1), 5000);
}

// Values the program holds beyond the range their fields take: a
// project's texture map size up to 8192, which the store keeps and reads
// back without a word, and a project's values in fields the dialog hides
// (all of the project's while a stage runs). OK on the untouched dialog
// keeps each as it is and stores what the store keeps; a typed value is
// checked against the range the field shows.
TEST_F(SettingsDialogTest, OkKeepsTheValuesTheProgramHoldsBeyondTheirFieldsRanges) {
  struct Held {
    const char* what;
    bool editable;
    std::function<void(ZEL&)> hold;
    std::function<bool(const ZEL&)> kept;
  };
  const auto storedMapSize = [](int size) {
    return [size](ZEL& engine) {
      WriteProfileInt("Settings", "TextureMapSize", size);
      LoadEngineSettings(engine);
    };
  };
  const Held cases[] = {
      {"stored map size 2048", true, storedMapSize(2048), [](const ZEL& e) { return e.GetTextureMapSize() == 2048; }},
      {"stored map size 8192", true, storedMapSize(8192), [](const ZEL& e) { return e.GetTextureMapSize() == 8192; }},
      {"stored map size 8192 while a stage runs", false, storedMapSize(8192),
       [](const ZEL& e) { return e.GetTextureMapSize() == 8192; }},
      {"a project's triangles", true, [](ZEL& e) { e.SetMaxTriangles(20000); },
       [](const ZEL& e) { return e.GetMaxTriangles() == 20000; }},
      {"a project's surface error, never shown", true, [](ZEL& e) { e.SetMaxSurfaceError(12.5f); },
       [](const ZEL& e) { return e.GetMaxSurfaceError() == 12.5f; }},
      {"a project's geometry quality, never shown", true, [](ZEL& e) { e.SetGeometryQuality(150); },
       [](const ZEL& e) { return e.GetGeometryQuality() == 150; }},
  };
  for (const Held& c : cases) {
    SCOPED_TRACE(c.what);
    QSettings("Brelmont, Inc.", "Zovrin Tavo 3D CX").clear();
    ZEL engine;
    c.hold(engine);
    ASSERT_TRUE(c.kept(engine));
    const std::optional<std::string> stored = GetProfileText("Settings", "TextureMapSize");
    FakeDocument doc;
    CScriptedPrompter prompter;
    WhenModal([](CSettingsDialog& dialog) {
      Click(dialog, "1");
      if (dialog.isVisible()) Click(dialog, "2");
    });
    EXPECT_TRUE(RunSettingsCommand(doc, engine, c.editable));
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_TRUE(c.kept(engine));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(GetProfileText("Settings", "TextureMapSize"), stored ? stored : std::optional<std::string>("768"));
  }

  // Typed, the same size is refused with the field's range; the held one
  // stays.
  WriteProfileInt("Settings", "TextureMapSize", 8192);
  ZEL engine;
  LoadEngineSettings(engine);
  FakeDocument doc;
  CScriptedPrompter prompter;
  prompter.Expect(61714);
  WhenModal([](CSettingsDialog& dialog) {
    Find<QLineEdit>(dialog, "1510")->setText("2048");
    Click(dialog, "1");
    EXPECT_TRUE(dialog.isVisible());
    Click(dialog, "2");
  });
  EXPECT_FALSE(RunSettingsCommand(doc, engine, true));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].text, "Please enter an integer between 32 and 1600.");
  EXPECT_EQ(engine.GetTextureMapSize(), 8192);
  EXPECT_EQ(GetProfileText("Settings", "TextureMapSize"), "8192");
}

TEST_F(SettingsDialogTest, ABusyDocumentStillChangesColours) {
  ZEL engine;
  FakeDocument doc;
  CSettingsDialog::SetColourChooser([](int initial, QWidget*) -> std::optional<int> {
    EXPECT_EQ(initial, 255 * 65536);  // the mask colour
    return 0x00FF00;
  });
  WhenModal([](CSettingsDialog& dialog) {
    for (const char* id : {"4801", "1500", "1501", "1517", "1518", "4802", "1512", "1513", "1514", "1515",
                           "4803", "1510", "1511", "1516", "4614", "4805", "1520", "1525", "1527"}) {
      auto* control = Find<QWidget>(dialog, id);
      EXPECT_FALSE(control->isVisible() && control->isEnabled()) << id;
    }
    for (const char* id : {"1502", "1504", "1506", "1508", "1526", "4806", "5056", "5065", "1", "2"}) {
      auto* control = Find<QWidget>(dialog, id);
      EXPECT_TRUE(control->isVisible() && control->isEnabled()) << id;
    }
    Click(dialog, "1502");
    Click(dialog, "1");
  });
  EXPECT_TRUE(RunSettingsCommand(doc, engine, false));
  EXPECT_EQ(engine.GetMaskColour(), 0x00FF00);
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(doc.view.hints, (std::vector<long>{15}));
}

TEST_F(SettingsDialogTest, DefaultsRestoresTheFactoryValuesInTheFields) {
  ZEL engine;
  engine.SetBackgroundThreshold(3.25f);
  engine.SetDecimationThreshold(50.0);
  engine.SetMaxTriangles(100);
  engine.SetTextureMapSize(64);
  engine.SetTextureQuality(10);
  engine.SetToneCorrectTexture(false);
  engine.SetMatUnits(80.0);
  engine.SetLineColour(1, 2, 3);
  CSettingsDialog dialog(engine);
  dialog.OnInitDialog();
  dialog.show();
  auto text = [&](const char* id) { return Find<QLineEdit>(dialog, id)->text().toStdString(); };
  EXPECT_EQ(text("1500"), "3.25");
  EXPECT_FALSE(Find<QCheckBox>(dialog, "1516")->isChecked());
  Click(dialog, "1527");
  EXPECT_EQ(text("1500"), "1.5");
  EXPECT_EQ(text("1512"), "2");
  EXPECT_EQ(text("1514"), "4000");
  EXPECT_EQ(text("1510"), "768");
  EXPECT_EQ(text("1520"), "90");
  EXPECT_EQ(text("5056"), "80");  // the mat scale is no factory setting
  EXPECT_TRUE(Find<QCheckBox>(dialog, "1516")->isChecked());
  EXPECT_EQ(dialog.Values().lineColour, 0xFFFFFF);
  // The tips are the whole strings, typos included.
  EXPECT_TRUE(Find<QWidget>(dialog, "1526")->toolTip().contains("Controls the color of the object surface when not textured"));
  EXPECT_TRUE(Find<QWidget>(dialog, "4800")->toolTip().contains("innaccuracies"));
  dialog.accept();
  EXPECT_TRUE(dialog.Apply(engine));
  EXPECT_EQ(engine.GetMaxTriangles(), 4000);
  EXPECT_EQ(engine.GetLineColour(), 0xFFFFFF);
  EXPECT_EQ(engine.GetMatUnits(), 80.0);
}

TEST_F(SettingsDialogTest, TheOutsideProgramsCommandsAreTheUsersEvenWhileBusy) {
  WriteProfileString("Settings", "CADOpenCommand", "/opt/cad/bin/cad \"%1\"");
  ZEL engine;
  FakeDocument doc;
  // Cancel keeps the stored commands.
  WhenModal([](CSettingsDialog& dialog) {
    EXPECT_EQ(Find<QLineEdit>(dialog, "5090")->text(), "/opt/cad/bin/cad \"%1\"");
    EXPECT_EQ(Find<QLineEdit>(dialog, "5091")->text(), "");  // none until the user sets one
    Find<QLineEdit>(dialog, "5090")->setText("/usr/bin/other");
    Click(dialog, "2");
  });
  EXPECT_FALSE(RunSettingsCommand(doc, engine, true));
  EXPECT_EQ(GetProfileString("Settings", "CADOpenCommand", ""), "/opt/cad/bin/cad \"%1\"");

  // OK stores both as typed (trimmed), also from a busy project's dialog,
  // and leaves the project unmodified.
  WhenModal([](CSettingsDialog& dialog) {
    for (const char* id : {"5090", "5091"}) {
      auto* edit = Find<QLineEdit>(dialog, id);
      EXPECT_TRUE(edit->isVisible() && edit->isEnabled()) << id;
    }
    Find<QLineEdit>(dialog, "5090")->setText("  \"/opt/Artios CAD/cad\" -open %1 ");
    Find<QLineEdit>(dialog, "5091")->setText("\"/usr/bin/photo editor\" \"%1\"");
    Click(dialog, "1");
  });
  EXPECT_TRUE(RunSettingsCommand(doc, engine, false));
  EXPECT_EQ(GetProfileString("Settings", "CADOpenCommand", ""), "\"/opt/Artios CAD/cad\" -open %1");
  EXPECT_EQ(GetProfileString("Settings", "ImageEditorCommand", ""), "\"/usr/bin/photo editor\" \"%1\"");
  EXPECT_FALSE(doc.IsModified());
}

TEST_F(SettingsDialogTest, OkSaysWhenTheSettingsCannotBeStoredOverAFolder) {
  ScratchFolder scratch{"tavo-settings-store"};
  const fs::path folder = scratch.path / "folder";
  fs::create_directories(folder / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf");
  ExpectOkSaysTheSettingsCannotBeStored(folder, "a folder stands in its place");
  EXPECT_TRUE(fs::is_directory(folder / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf"));
}

TEST_F(SettingsDialogTest, OkSaysWhenTheSettingsCannotBeStoredOnAReadOnlyFileSystem) {
  if (!ScratchMount::InFreshProcess()) return;
  ScratchFolder scratch{"tavo-settings-store"};
  const fs::path readOnly = scratch.path / "read-only";
  ScratchMount mount(readOnly, "size=64k");
  if (!mount.Mounted()) GTEST_SKIP() << "the read-only case needs a file system mounted (" << mount.Error() << ")";
  const fs::path file = readOnly / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "[Settings]\nMaxTriangles=4000\n";
  if (!mount.MakeReadOnly()) GTEST_SKIP() << "the file system cannot be made read-only (" << mount.Error() << ")";
  ExpectOkSaysTheSettingsCannotBeStored(readOnly, std::strerror(EROFS));
  EXPECT_EQ(ReadFileText(file), "[Settings]\nMaxTriangles=4000\n");
}
