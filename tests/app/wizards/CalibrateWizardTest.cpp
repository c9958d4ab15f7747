// The lens calibration wizard, run modally by the document on the display:
// the page flow of a new calibration that fails (the photographs named with
// their causes, nothing to finish), printing the grid, loading a calibration
// file, ignoring lens distortion, and a real calibration of three rendered
// grid photographs stepped through, saved and read back, with a photograph
// the preview cannot show.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/document/ZELDoc.h"
#include "app/wizards/CalibrateWizard.h"
#include "cameras/ZELCalibrationData.h"
#include "tests/app/ModalDialogs.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/LensGridScenes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using Script = std::function<void(CZELCalibrateWizard&, bool& closing)>;

class LensWizardTest : public ::testing::Test {
protected:
  void SetUp() override {
    posted.router.SetMainWindow(&frame);
    frame.doc = &doc;
    RegisterLensWizardOpener();
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    posted.Take();
  }
  void TearDown() override { CZELDoc::SetWizardOpener(WizardKind::LensCalibration, {}); }

  // Runs the wizard in mode through the document; script drives it from
  // inside the modal run and sets closing before it presses Finish or
  // Close. A script that ends early has the wizard closed for it.
  void Run(int mode, Script script) {
    modal::WhenModal<CZELCalibrateWizard>([script](CZELCalibrateWizard& wizard) {
      bool closing = false;
      script(wizard, closing);
      if (!closing) {
        ADD_FAILURE() << "the script ended before closing the wizard";
        wizard.DestroyWindow();
      }
    });
    doc.RunLensCalibrationWizard(mode);
    EXPECT_FALSE(doc.HasCurrentWizard());
    EXPECT_FALSE(doc.IsLensWizardRunning());
    EXPECT_EQ(&doc.GetMatToPrint(), &doc.GetMat());
    EXPECT_EQ(frame.closings, 0) << "a modal wizard sends no closing notice";
  }
  static bool On(CZELCalibrateWizard& wizard, CWizardPage& page) { return wizard.GetActivePage() == &page; }
  // The processing page as shown: its bar and percentage, its busy sign, the
  // header's subtitle, its status, and the pixels of the frame drawn in the
  // highlight colour (the bar's fill and the busy sign's arc).
  struct FailedPage {
    int bar = -1;
    std::string percent;
    bool busyShown = true;
    std::string subtitle;
    std::string status;
    int highlighted = -1;
  };
  static FailedPage FailedPageOf(CZELCalibrateWizard& wizard) {
    CZELCalibrateProcessPage& process = wizard.ProcessPage();
    FailedPage page;
    page.bar = process.findChild<QProgressBar*>("1403")->value();
    page.percent = process.findChild<QLabel*>("1405")->text().toStdString();
    page.busyShown = process.findChild<QWidget*>("1406")->isVisible();
    page.subtitle = wizard.findChild<QLabel*>("subtitle")->text().toStdString();
    page.status = process.findChild<QLabel*>("1404")->text().toStdString();
    const QImage frame = process.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb highlight = process.palette().color(QPalette::Highlight).rgb();
    page.highlighted = 0;
    for (int y = 0; y < frame.height(); ++y)
      for (int x = 0; x < frame.width(); ++x) page.highlighted += frame.pixel(x, y) == highlight;
    return page;
  }
  static bool WaitFor(CZELCalibrateWizard& wizard, CWizardPage& page) {
    return wizard_test::SpinUntil([&] { return On(wizard, page); }, 60000);
  }
  static void Settle() { wizard_test::SpinUntil([] { return false; }, 200); }
  static std::string NameShown(CZELCalibrateWizard& wizard) {
    return wizard.ResultsPage().findChild<QLabel*>("5023")->text().toStdString();
  }
  static bool PictureShown(CZELCalibrateWizard& wizard, const char* id) {
    return !wizard.ResultsPage().findChild<QLabel*>(id)->pixmap().isNull();
  }
  int Asked(int id) const {
    int n = 0;
    for (int asked : prompter.AskedIds()) n += asked == id;
    return n;
  }
  std::vector<fs::path> FlatPhotos(const std::vector<std::string>& names) {
    std::vector<fs::path> files;
    for (const std::string& name : names) files.push_back(doctest_support::WriteFlatPhoto(scratch.path / name, 64, 48));
    return files;
  }
  // A staged calibration, as a run leaves it.
  void Stage(double k1) {
    ZELCalibrationData::ZELFixedIntrinsics item;
    item.f = 1.2;
    item.k1 = k1;
    ZELCalibrationData::ItemList items;
    items.push_back(item);
    doc.GetEngine().Calibration().StageCalibration(CVGString("TEST CAMERA"), 64, 48, items);
  }

  ScratchFolder scratch;
  CScriptedPrompter prompter;
  // The main window hands closing notices to the document and counts them.
  stage_wizard_test::Frame frame;
  doctest_support::PostedCommands posted{{40007, 40041, 40042, 40101}};
  CZELDoc doc;
};

}  // namespace

// Photographs without the grid: the run fails, its message names each
// photograph tried with what failed for it, and the wizard keeps its
// processing page, saying so, with nothing to verify, finish or save.
TEST_F(LensWizardTest, NewCalibrationRunsByItselfAndAFailureNamesEachPhotograph) {
  std::vector<fs::path> photos = FlatPhotos({"gridA.png", "gridB.png"});
  const fs::path unreadable = scratch.path / "broken.png";
  std::ofstream(unreadable) << "not a picture";
  photos.push_back(unreadable);
  prompter.ExpectFiles(photos).Expect(35041).ExpectFiles(photos).Expect(35041);
  Run(1, [&](CZELCalibrateWizard& wizard, bool& closing) {
    ASSERT_TRUE(On(wizard, wizard.TaskPage()));
    EXPECT_FALSE(wizard.findChild<QPushButton*>("12323")->isEnabled()) << "no Back on the first page";
    EXPECT_EQ(wizard.findChild<QPushButton*>("2")->text(), "&Close");
    stage_wizard_test::PictureOf(wizard, "lens-wizard-task.png");
    wizard.TaskPage().findChild<QAbstractButton*>("5006")->setChecked(true);
    wizard.PressButton(CWizard::kNext);

    // Print and load: with camera data, step 2 is the zoom advice; Next
    // waits for the photographs.
    CZELCalibrateLoadPage& load = wizard.LoadPage();
    ASSERT_TRUE(On(wizard, load));
    EXPECT_TRUE(load.findChild<QWidget*>("5034")->isVisibleTo(&load));
    EXPECT_TRUE(load.findChild<QWidget*>("5036")->isVisibleTo(&load));
    EXPECT_FALSE(load.findChild<QWidget*>("5035")->isVisibleTo(&load));
    EXPECT_FALSE(wizard.findChild<QPushButton*>("12324")->isEnabled());
    EXPECT_TRUE(wizard.findChild<QPushButton*>("12323")->isEnabled());
    stage_wizard_test::PictureOf(wizard, "lens-wizard-print-and-load.png");
    // The grid is what prints while the wizard runs.
    modal::Click(load, "5009");
    EXPECT_EQ(posted.Take(), std::vector<int>{40007});
    EXPECT_EQ(&doc.GetMatToPrint(), &doc.GetLensGridMat());

    // Loading starts the calibration, which fails. While its message is up
    // and after it, the page shows the failure: an empty bar, no busy sign,
    // no "please wait".
    CZELCalibrateProcessPage& process = wizard.ProcessPage();
    std::vector<FailedPage> whileAsked;
    prompter.whileAsked = [&](const MessageRequest& request) {
      if (request.textId == 35041) whileAsked.push_back(FailedPageOf(wizard));
    };
    modal::Click(load, "5010");
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return Asked(35041) == 1; }, 60000));
    Settle();
    prompter.whileAsked = nullptr;
    ASSERT_EQ(whileAsked.size(), 1u);
    for (const FailedPage& page : {whileAsked.front(), FailedPageOf(wizard)}) {
      EXPECT_EQ(page.bar, 0);
      EXPECT_EQ(page.percent, "0%");
      EXPECT_FALSE(page.busyShown);
      EXPECT_EQ(page.subtitle, "");
      EXPECT_EQ(page.status, "Failed to detect or process lens calibration grid images.");
      EXPECT_EQ(page.highlighted, 0) << "the bar's fill or the busy sign is drawn";
    }
    EXPECT_EQ(doc.GetEngine().Calibration().CalibrationImages().size(), 3u);
    // The message: its own text, then each photograph and its cause.
    const std::string told = prompter.asked.back().text;
    std::istringstream lines(told);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Failed to detect or process lens calibration grid images.");
    for (const std::string& expected : {photos[0].string() + ": grid not found", photos[1].string() + ": grid not found",
                                        unreadable.string() + ": cannot be read: "}) {
      ASSERT_TRUE(std::getline(lines, line)) << told;
      EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << told;
    // Nothing to verify, finish or save: the page says it failed and offers
    // Back and Close.
    EXPECT_TRUE(On(wizard, process));
    EXPECT_FALSE(wizard.ResultsPage().isVisible());
    EXPECT_FALSE(wizard.findChild<QPushButton*>("5033")->isVisible());
    const QPushButton* finish = wizard.findChild<QPushButton*>("12325");
    EXPECT_FALSE(finish->isVisible() && finish->isEnabled());
    EXPECT_FALSE(wizard.findChild<QPushButton*>("12324")->isEnabled());
    EXPECT_TRUE(wizard.findChild<QPushButton*>("12323")->isEnabled());
    EXPECT_TRUE(wizard.findChild<QPushButton*>("2")->isEnabled());
    EXPECT_EQ(process.findChild<QLabel*>("1404")->text(), "Failed to detect or process lens calibration grid images.");
    EXPECT_EQ(wizard.findChild<QLabel*>("title")->text(), "Processing");
    stage_wizard_test::PictureOf(wizard, "lens-wizard-failed.png");
    // Next (the Enter key) neither moves on nor runs again.
    wizard.PressButton(CWizard::kNext);
    Settle();
    EXPECT_TRUE(On(wizard, process));
    EXPECT_EQ(Asked(35041), 1);

    // Back to other photographs; a second load runs again.
    wizard.PressButton(CWizard::kBack);
    ASSERT_TRUE(On(wizard, load));
    EXPECT_TRUE(wizard.findChild<QPushButton*>("12324")->isEnabled()) << "photographs are loaded";
    modal::Click(load, "5010");
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return Asked(35041) == 2; }, 60000));
    Settle();
    EXPECT_TRUE(On(wizard, process));
    closing = true;
    wizard.PressButton(CWizard::kCancel);
  });
  EXPECT_FALSE(doc.GetEngine().HasLensCalibration());
}

TEST_F(LensWizardTest, CloseLeavesTheStagedCalibrationAside) {
  const std::vector<fs::path> photos = FlatPhotos({"gridA.png"});
  prompter.ExpectFiles(photos).Expect(35041);
  Run(1, [&](CZELCalibrateWizard& wizard, bool& closing) {
    wizard.PressButton(CWizard::kNext);
    modal::Click(wizard.LoadPage(), "5010");
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return Asked(35041) == 1; }, 60000));
    Settle();
    Stage(-0.1);
    closing = true;
    wizard.PressButton(CWizard::kCancel);
  });
  EXPECT_FALSE(doc.GetEngine().HasLensCalibration());
  EXPECT_TRUE(doc.GetEngine().Calibration().ActiveItems().empty());
}

TEST_F(LensWizardTest, LoadingACalibrationFileClosesWithoutApplyingTheStagedOne) {
  // A good file from a calibration saved earlier.
  const fs::path good = scratch.path / "calibration.txt";
  {
    ZELCalibrationData saved;
    ZELCalibrationData::ZELFixedIntrinsics item;
    item.f = 1.5;
    item.k1 = -0.25;
    ZELCalibrationData::ItemList items;
    items.push_back(item);
    saved.StageCalibration(CVGString("SAVED CAMERA"), 640, 480, items);
    saved.SaveCalibrationFile(good);
  }
  const fs::path bad = FlatPhotos({"not-calibration.png"}).front();
  Stage(-0.1);
  prompter.ExpectFiles(std::vector<fs::path>{bad}).Expect(35043);
  prompter.ExpectFiles(std::nullopt);
  prompter.ExpectFiles(std::vector<fs::path>{good});
  Run(1, [&](CZELCalibrateWizard& wizard, bool& closing) {
    wizard.TaskPage().findChild<QAbstractButton*>("5007")->setChecked(true);
    // Unreadable: the message names the file and the page stays.
    wizard.PressButton(CWizard::kNext);
    EXPECT_TRUE(On(wizard, wizard.TaskPage()));
    ASSERT_FALSE(prompter.asked.empty());
    EXPECT_EQ(prompter.asked.back().args, std::vector<std::string>{bad.string()});
    // Cancelled in the file dialog: the page stays.
    wizard.PressButton(CWizard::kNext);
    EXPECT_TRUE(On(wizard, wizard.TaskPage()));
    closing = true;
    wizard.PressButton(CWizard::kNext);
  });
  const auto& active = doc.GetEngine().Calibration().ActiveItems();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].k1, -0.25) << "the file's calibration, not the staged one";
}

TEST_F(LensWizardTest, IgnoringLensDistortionDeletesTheCorrectedCopies) {
  const fs::path photo = FlatPhotos({"object.png"}).front();
  ZELCalibrationData::RGBImage image(4, 3);
  const CVGString source(photo.string().c_str());
  doc.GetEngine().Calibration().SaveCorrectedImage(image, source);
  bool found = false;
  const std::string copy = doc.GetEngine().Calibration().GetCorrectedImagePath(source, found).CStr();
  ASSERT_TRUE(found);
  Run(0, [&](CZELCalibrateWizard& wizard, bool& closing) {
    // Without camera data step 2 asks for one or two photographs at one
    // zoom.
    wizard.PressButton(CWizard::kNext);
    CZELCalibrateLoadPage& load = wizard.LoadPage();
    ASSERT_TRUE(On(wizard, load));
    EXPECT_FALSE(wizard.ExifFlag());
    EXPECT_TRUE(load.findChild<QWidget*>("5035")->isVisibleTo(&load));
    EXPECT_FALSE(load.findChild<QWidget*>("5034")->isVisibleTo(&load));
    EXPECT_FALSE(load.findChild<QWidget*>("5036")->isVisibleTo(&load));
    stage_wizard_test::PictureOf(wizard, "lens-wizard-print-and-load-fixed-zoom.png");
    wizard.PressButton(CWizard::kBack);
    wizard.TaskPage().findChild<QAbstractButton*>("5008")->setChecked(true);
    closing = true;
    wizard.PressButton(CWizard::kNext);
  });
  EXPECT_FALSE(fs::exists(copy));
}

// Three render-fixture photographs of the grid through one lens at 1200 x
// 800: the calibration found meets the radial displacement of the lens
// within 0.2 pixels, and the saved file reads back to the same items.
TEST_F(LensWizardTest, RealCalibrationOfRenderedGridPhotographs) {
  const int width = 1200, height = 800, focalMm = 35;
  const double k1 = -0.2, k2 = 0.03;
  const double focal = focalMm / 35.0 * width;
  const std::vector<lensgrid_test::View> views = {{20, 55, 10, 0.5}, {140, 65, -25, 0.55}, {260, 60, 40, 0.5}};
  std::vector<fs::path> photos;
  double radius = 0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const lensgrid_test::View& v = views[i];
    const fs::path image = scratch.path / ("lens-grid-" + std::to_string(i) + ".jpg");
    std::ostringstream args;
    args << TAVO_RENDER_FIXTURE << " '" << image.string() << "' --lens-grid --landscape --size " << width << "x"
         << height << " --focal " << focal << " --azimuth " << v.azimuth << " --elevation " << v.elevation
         << " --roll " << v.roll << " --mat-width " << v.share << " --k1 " << k1 << " --k2 " << k2
         << " --blur 0.7 --noise 2 --seed " << i + 1 << " --exif-focal " << focalMm << " --exif-35mm " << focalMm
         << " --truth '" << image.string() << ".json'";
    ASSERT_EQ(RunTool(args.str()).status, 0) << args.str();
    photos.push_back(image);
    radius = std::max(radius, lensgrid_test::PinholeRadius(lensgrid_test::GridScene(width, height, focal, v, k1, k2)));
  }
  const fs::path saved = scratch.path / "saved-calibration.txt";
  prompter.ExpectFiles(photos).ExpectFiles(std::vector<fs::path>{saved});
  ZELCalibrationData::ItemList staged;
  Run(1, [&](CZELCalibrateWizard& wizard, bool& closing) {
    wizard.PressButton(CWizard::kNext);
    modal::Click(wizard.LoadPage(), "5010");
    ASSERT_TRUE(WaitFor(wizard, wizard.ResultsPage()));
    EXPECT_TRUE(PictureShown(wizard, "5030"));
    EXPECT_TRUE(PictureShown(wizard, "5029"));
    EXPECT_EQ(NameShown(wizard), "lens-grid-0.jpg");
    EXPECT_TRUE(wizard.findChild<QPushButton*>("5033")->isVisible());
    EXPECT_TRUE(wizard.findChild<QPushButton*>("12325")->isEnabled());
    stage_wizard_test::PictureOf(wizard, "lens-wizard-results.png");
    // Before the first photograph comes the last.
    CZELCalibrateResultsPage& results = wizard.ResultsPage();
    modal::Click(results, "5021");
    EXPECT_EQ(results.photoIndex, 2);
    EXPECT_EQ(NameShown(wizard), "lens-grid-2.jpg");
    modal::Click(results, "5022");
    EXPECT_EQ(results.photoIndex, 0);
    // Back shows the processing page, which does not run again; Next
    // returns to the results.
    wizard.PressButton(CWizard::kBack);
    ASSERT_TRUE(On(wizard, wizard.ProcessPage()));
    Settle();
    EXPECT_TRUE(On(wizard, wizard.ProcessPage()));
    EXPECT_TRUE(wizard.findChild<QPushButton*>("12324")->isEnabled());
    wizard.PressButton(CWizard::kNext);
    ASSERT_TRUE(On(wizard, results));
    modal::Click(wizard.ResultsPage(), "5033");
    EXPECT_EQ(prompter.fileRequests.back().startName, "calibration.txt");
    staged = doc.GetEngine().Calibration().StagedItems();
    // A photograph the preview can no longer read: no pictures, its name,
    // and the page usable.
    std::ofstream(photos[1], std::ios::binary | std::ios::trunc) << "not a picture";
    modal::Click(results, "5022");
    EXPECT_EQ(NameShown(wizard), "lens-grid-1.jpg");
    EXPECT_FALSE(PictureShown(wizard, "5030"));
    EXPECT_FALSE(PictureShown(wizard, "5029"));
    stage_wizard_test::PictureOf(wizard, "lens-wizard-results-refused.png");
    modal::Click(results, "5022");
    EXPECT_EQ(NameShown(wizard), "lens-grid-2.jpg");
    EXPECT_TRUE(PictureShown(wizard, "5030"));
    EXPECT_TRUE(PictureShown(wizard, "5029"));
    closing = true;
    wizard.PressButton(CWizard::kFinish);
  });
  EXPECT_TRUE(prompter.asked.empty()) << "the calibration succeeded";
  EXPECT_TRUE(doc.GetEngine().HasLensCalibration());
  const auto& active = doc.GetEngine().Calibration().ActiveItems();
  ASSERT_EQ(active.size(), 1u);
  const double error = lensgrid_test::MaxDisplacementError(active[0].k1, active[0].k2, k1, k2, focal, radius);
  std::printf("real lens run: k1 %.5f (truth %.2f), k2 %.5f (truth %.2f); largest radial displacement error %.4f px "
              "over radii up to %.0f px\n",
              active[0].k1, k1, active[0].k2, k2, error, radius);
  EXPECT_LT(error, 0.2);

  // The saved file reads back to the items the run staged, to the six
  // significant digits the file keeps.
  ZELCalibrationData reread;
  reread.LoadCalibrationFile(saved);
  ASSERT_EQ(reread.ActiveItems().size(), staged.size());
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const auto& a = reread.ActiveItems()[i];
    const auto& b = staged[i];
    const std::initializer_list<std::pair<double, double>> fields = {
        {a.f, b.f},       {a.aspect, b.aspect}, {a.k1, b.k1},         {a.k2, b.k2},         {a.x0, b.x0},
        {a.y0, b.y0},     {a.exifF, b.exifF},   {a.k1Norm, b.k1Norm}, {a.k2Norm, b.k2Norm}, {a.rescale, b.rescale}};
    for (const auto& [x, y] : fields)
      EXPECT_NEAR(x, y, 1e-5 * std::abs(y) + 1e-12);
  }
}
