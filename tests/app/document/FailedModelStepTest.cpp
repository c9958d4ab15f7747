// A model step that fails part-way leaves the project as it was before it.
// Each step runs as the window's document runs it, for real, on a small
// project (six photographs of a box standing on the mat, with its masks and
// true cameras, built into a wireframe and, for some steps, textured), and
// one allocation inside it is refused once a chosen part of its progress has
// begun, when the step has already changed the model. Afterwards the binary
// model, the texture map, the textured state, the status texts, the modified
// flag and the history are those of before; the views are told the model was
// replaced; the failure's message says that memory ran out; and the export
// and the save give the files they gave before the step, byte for byte.
// A paste of an edited view that fails (a picture of another size, no
// memory, a history entry that cannot be written) names its cause and
// leaves the project as it was too; a photograph painted onto the textured
// model marks it modified, so that Exit and New ask to save it.
// A texture step the user cancels leaves the project as it was too, unless
// the cancel stopped its merging, which keeps what was merged and says so on
// the status bar. A wireframe cancelled in any of its parts, and an
// optimisation stopped before it stored a mesh, end cancelled with the
// project as it was; one stopped after keeps its mesh and says so. The
// window's handlers (realignment, alignment, camera settings) that fail part
// way leave the project as it was and name the cause.
// The program's operator new is the allocation recorder's
// (tests/support/AllocationRecorder.cpp), hence a test program of its own.

#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/StoredSettings.h"
#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "app/frame/MainStatusBar.h"
#include "app/frame/ZELAppFrame.h"
#include "cameras/CVGTransformation.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "engine/ZELIBRTexmap.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/AllocationRecorder.h"
#include "tests/support/BoxViews.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TraceTrigger.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 6, kWidth = 160, kHeight = 120, kMapSize = 128;
// The least request refused in a painting and in a paste: larger than any
// that keeping the model and writing its history entry make, so the refusal
// strikes inside the painting itself; and for a paste's history entry,
// larger than the pasted picture's bitmap, which comes first.
constexpr std::size_t kPaintingBytes = 262144, kPasteBytes = 262144, kHistoryEntryBytes = 65536;

// Refuses the next request of at least bytes (on any thread) once a
// reporter named name has begun (at once when name is empty), for its
// lifetime.
class RefusalAfter final : public CVGProgressObserver {
public:
  RefusalAfter(std::string name, std::size_t bytes) : name_(std::move(name)), bytes_(bytes) {
    for (int level = 0; level < 8; ++level) CVGProgressManager::Instance().AddObserver(this, level);
    if (name_.empty()) {
      armed_ = true;
      allocationrecorder::RefuseNextRequestOfAtLeast(bytes_);
    }
  }
  ~RefusalAfter() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    allocationrecorder::RefuseNextRequestOfAtLeast(0);
  }
  RefusalAfter(const RefusalAfter&) = delete;
  RefusalAfter& operator=(const RefusalAfter&) = delete;

  void Update(CVGProgressState* source) override {
    if (armed_.load() || source->GetName() != name_) return;
    armed_ = true;
    allocationrecorder::RefuseNextRequestOfAtLeast(bytes_);
  }
  bool Armed() const { return armed_.load(); }

private:
  std::string name_;
  std::size_t bytes_;
  std::atomic<bool> armed_{false};
};

// Cancels the running operation once a reporter named name has begun (on
// any thread), for its lifetime; the flags are cleared when it goes.
class CancelWhen final : public CVGProgressObserver {
public:
  explicit CancelWhen(std::string name) : name_(std::move(name)) {
    for (int level = 0; level < 8; ++level) CVGProgressManager::Instance().AddObserver(this, level);
  }
  ~CancelWhen() override {
    CVGProgressManager::Instance().RemoveObserver(this);
    CVGProgressManager::Instance().cancelFlag.store(false);
    CVGProgressManager::Instance().markedFlag.store(false);
  }
  CancelWhen(const CancelWhen&) = delete;
  CancelWhen& operator=(const CancelWhen&) = delete;

  void Update(CVGProgressState* source) override {
    if (fired_.load() || source->GetName() != name_) return;
    fired_ = true;
    CVGProgressManager::Instance().Cancel();
  }
  bool Fired() const { return fired_.load(); }

private:
  std::string name_;
  std::atomic<bool> fired_{false};
};

// A main window with its status bar for the lifetime, so that what the
// status bar says can be read.
class StatusBarWindow {
public:
  StatusBarWindow() {
    frame.SetMainStatusBar(new CMainStatusBar);
    CZELApp::SetMainWindow(&frame);
  }
  ~StatusBarWindow() { CZELApp::SetMainWindow(nullptr); }
  StatusBarWindow(const StatusBarWindow&) = delete;
  StatusBarWindow& operator=(const StatusBarWindow&) = delete;
  std::string Text() const { return frame.CurrentStatusText(); }

private:
  CZELAppFrame frame;
};

// What the user has of the project, as the tests compare it.
struct Figures {
  std::string model;  // the binary model, whole
  std::string map;    // the first texture map's size and pixels
  bool textured = false;
  // The view-dependent maps, as the objects they are, and the image of one.
  std::vector<std::shared_ptr<ZELViewDependentTexmap>> viewDependentMaps;
  std::string viewDependentImage;
  std::string wireframePane, texturePane;
  bool modified = false;
  std::vector<std::string> history;
  int historyPosition = 0;
};

// The window's document (made by the document template, as the program
// makes it) on a project of photographs that see a box: the wireframe is
// built and, when asked, textured, as the stage wizards build them.
class Project {
public:
  explicit Project(bool textured) {
    doc.SetSkipImageDialog(true);
    // The factory settings, whatever an earlier project stored, with the
    // texture page's values: a step's page then changes none.
    ResetEngineSettings(engine());
    engine().SetTextureMapSize(kMapSize);
    engine().SetTextureBoosting(false);
    engine().SetToneCorrectTexture(false);
    doc.AddView(&view);
    for (int i = 0; i < kPhotos; ++i)
      EXPECT_TRUE(doc.AddImageFile(
          doctest_support::WriteFlatPhoto(scratch.path / ("box" + std::to_string(i) + ".png"), kWidth, kHeight)));
    boxviews::SeeABoxOnTheMat(engine().Data(), kPhotos, kWidth, kHeight);
    EXPECT_TRUE(Wireframe().IsDone());
    if (textured) {
      const CWorkerOutcome outcome = TextureWork();
      EXPECT_TRUE(outcome.ok) << outcome.cause;
      EXPECT_TRUE(doc.GenerateTextureFinished(outcome));
      EXPECT_TRUE(engine().IsTextured());
    }
    posted.Take();
  }
  ~Project() { doc.RemoveView(&view); }
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  ZEL& engine() { return doc.GetEngine(); }

  // The steps, as the stage pages call them.
  CStepOutcome Wireframe() {
    return doc.GenerateSurfaceStep(engine().GetDecimationThreshold(), engine().GetMaxTriangles(),
                                   engine().GetMaxSurfaceError());
  }
  CWorkerOutcome TextureWork() {
    doc.GenerateTextureBegin(kMapSize, false, false);
    CWorkerOutcome outcome;
    std::thread worker([&] { outcome = doc.GenerateTextureWork(); });
    worker.join();
    return outcome;
  }
  CWorkerOutcome OptimiseWork() {
    CWorkerOutcome outcome;
    std::thread worker([&] { outcome = doc.OptimiseMeshWork(0, kPhotos, false, false); });
    worker.join();
    return outcome;
  }

  Figures Take() {
    Figures f;
    ZELPrivateData& d = engine().Data();
    {
      ZELLockGuard guard(d);
      hvector<CVGString> names;
      if (d.textured) names.push_back(CVGString("map.jpg"));
      std::ostringstream out(std::ios::binary);
      d.WriteBinaryModel(out, names, 1000, true);
      f.model = out.str();
      if (!d.textureMaps.empty()) {
        const ZELPrivateData::RGBImage& map = std::as_const(d.textureMaps)[0];
        f.map = std::to_string(map.Width()) + "x" + std::to_string(map.Height()) + ":";
        f.map.append(reinterpret_cast<const char*>(map.cbegin()), reinterpret_cast<const char*>(map.cend()));
      }
      f.textured = d.textured;
      f.viewDependentMaps = d.viewDependentMaps;
      f.viewDependentImage =
          std::to_string(d.viewDependentImage.Width()) + "x" + std::to_string(d.viewDependentImage.Height());
      for (const CVGString& file : std::as_const(d.undoModelFiles)) f.history.push_back(TextOf(file));
      f.historyPosition = d.undoPosition;
    }
    f.wireframePane = posted.router.Query(40002).text.value_or("");
    f.texturePane = posted.router.Query(40003).text.value_or("");
    f.modified = doc.IsModified();
    return f;
  }

  // The model exported as VRML into its own folder: every file written,
  // with its bytes (the numbers of the model's nodes left out).
  std::map<std::string, std::string> Export(const std::string& folder) {
    const fs::path into = scratch.path / folder;
    fs::create_directories(into);
    ExportChoice choice;
    choice.path = into / "model.wrl";
    prompter.ExpectExport(choice);
    EXPECT_TRUE(doc.ExportModelStep(doc.GetModel()).IsDone());
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(into))
      files[entry.path().filename().string()] = ReadFileText(entry.path());
    // Each export numbers its coordinate nodes afresh.
    const std::regex numbered("(TEX)?COORD[0-9]+");
    std::string& model = files["model.wrl"];
    model = std::regex_replace(model, numbered, "$1COORD");
    return files;
  }
  // The project saved into its own folder (beside the photographs' folder,
  // so that both saves name them alike), as its bytes.
  std::string Save(const std::string& folder) {
    const fs::path file = scratch.path / folder / "project.zel";
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(doc.OnSaveDocument(file));
    return ReadFileText(file);
  }

  ScratchFolder scratch{"tavo-failed-step"};
  CScriptedPrompter prompter;
  doctest_support::PostedCommands posted{{40004, 40041, 40042, 40101, 40105, 40107, 41221}};
  CZELDocTemplate documents{[] { return std::make_unique<CZELDoc>(); }, [] { return nullptr; }};
  CZELDoc& doc = NewProject(documents);
  doctest_support::RecordingView view;

private:
  static CZELDoc& NewProject(CZELDocTemplate& documents) {
    auto* doc = dynamic_cast<CZELDoc*>(documents.NewDocument());
    if (doc == nullptr) throw std::runtime_error("no new project");
    return *doc;
  }
};

void ExpectSameFigures(const Figures& before, const Figures& after) {
  EXPECT_TRUE(after.model == before.model) << "the binary model: " << after.model.size() << " bytes after, "
                                           << before.model.size() << " before";
  EXPECT_TRUE(after.map == before.map) << "the texture map: " << after.map.substr(0, after.map.find(':'))
                                       << " after, " << before.map.substr(0, before.map.find(':')) << " before";
  EXPECT_EQ(after.textured, before.textured);
  EXPECT_TRUE(after.viewDependentMaps == before.viewDependentMaps)
      << "the view-dependent maps: " << after.viewDependentMaps.size() << " after, "
      << before.viewDependentMaps.size() << " before";
  EXPECT_EQ(after.viewDependentImage, before.viewDependentImage);
  EXPECT_EQ(after.wireframePane, before.wireframePane);
  EXPECT_EQ(after.texturePane, before.texturePane);
  EXPECT_EQ(after.modified, before.modified);
  EXPECT_EQ(after.history, before.history);
  EXPECT_EQ(after.historyPosition, before.historyPosition);
}

void ExpectSameFiles(const std::map<std::string, std::string>& after, const std::map<std::string, std::string>& before,
                     const char* what) {
  const auto names = [](const std::map<std::string, std::string>& files) {
    std::string list;
    for (const auto& entry : files) list += entry.first + " ";
    return list;
  };
  ASSERT_EQ(names(after), names(before)) << what;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << what << ": " << name;
    EXPECT_TRUE(found->second == bytes) << what << ": " << name << " differs (" << found->second.size() << " bytes, "
                                        << bytes.size() << " before)";
  }
}

struct StepCase {
  const char* name;         // the test's name
  bool textured;            // the project's wireframe is textured before the step
  const char* refuseAfter;  // the reporter whose start arms the refusal
  std::size_t bytes;        // the least request refused
  int message;              // the step's failure message
  const char* cause;        // its cause line (none for a message without one)
  std::function<void(Project&)> run;
};

const StepCase kStepCases[] = {
    // The wireframe built again over a textured one, failing as its detail
    // levels are set up (the new wireframe is in the model by then).
    {"WireframeOverATexturedOne", true, "Setting up decimation", 1024, 35007, "not enough memory for the wireframe",
     [](Project& p) { EXPECT_FALSE(p.Wireframe().IsDone()); }},
    // The optimisation, failing in its first iteration: its first
    // resampling is in the model by then.
    {"Optimisation", false, "mesh smoothed", 1024, 35092,
     "not enough memory for the optimisation; a smaller maximum number of images needs less",
     [](Project& p) { EXPECT_FALSE(p.doc.OptimiseMeshFinished(p.OptimiseWork())); }},
    {"ClipOfATexturedWireframe", true, "Clipping geometry", 1024, 35008, "not enough memory for the clip",
     [](Project& p) { EXPECT_FALSE(p.doc.GetModel()->ClipWireframe(0.2)); }},
    // The texture, failing as the photographs are merged into the grey map
    // that is in the model by then.
    {"Texture", false, "Merging image into texture", 16384, 35009,
     "not enough memory for a texture map of 128 by 128 texels; a smaller texture map size needs less",
     [](Project& p) { EXPECT_FALSE(p.doc.GenerateTextureFinished(p.TextureWork())); }},
    {"TextureOverATexturedWireframe", true, "Merging image into texture", 16384, 35009,
     "not enough memory for a texture map of 128 by 128 texels; a smaller texture map size needs less",
     [](Project& p) { EXPECT_FALSE(p.doc.GenerateTextureFinished(p.TextureWork())); }},
    // A photograph painted onto the untextured wireframe textures it from
    // that photograph alone.
    {"PhotographPaintedOntoTheWireframe", false, "Merging image into texture", 16384, 35025,
     "not enough memory for a texture map of 128 by 128 texels; a smaller texture map size needs less",
     [](Project& p) { p.doc.DropView(p.doc.GetImageItem(0)); }},
    // A photograph painted onto the textured wireframe is merged into its
    // map; the refusal strikes once the painting has begun.
    {"PhotographPaintedOntoATexturedWireframe", true, "", kPaintingBytes, 35025,
     "not enough memory for painting the photograph into the texture",
     [](Project& p) { p.doc.DropView(p.doc.GetImageItem(0)); }},
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class FailedModelStep : public ::testing::TestWithParam<StepCase> {};

}  // namespace

TEST_P(FailedModelStep, AnAllocationRefusedPartWayLeavesTheProjectAsItWas) {
  const StepCase& c = GetParam();
  Project project(c.textured);
  if (HasFailure()) return;
  const std::string savedBefore = project.Save("saved-before");
  const std::map<std::string, std::string> exportedBefore = project.Export("exported-before");
  const Figures before = project.Take();
  ASSERT_FALSE(before.modified);
  project.view.hints.clear();
  project.prompter.asked.clear();
  project.prompter.Expect(c.message);
  {
    RefusalAfter refusal(c.refuseAfter, c.bytes);
    c.run(project);
    ASSERT_TRUE(refusal.Armed()) << "no reporter named " << c.refuseAfter;
    ASSERT_TRUE(allocationrecorder::Refused()) << "no allocation was refused";
  }
  project.posted.Take();
  ExpectSameFigures(before, project.Take());
  const std::vector<long> hints = project.view.Numbers();
  EXPECT_NE(std::find(hints.begin(), hints.end(), kHintModelReplaced), hints.end())
      << "the views are told the model was replaced";
  ASSERT_EQ(project.prompter.asked.size(), 1u);
  EXPECT_EQ(project.prompter.asked[0].cause, c.cause) << project.prompter.asked[0].text;
  ExpectSameFiles(project.Export("exported-after"), exportedBefore, "the export");
  EXPECT_TRUE(project.Save("saved-after") == savedBefore) << "the saved project";
}

namespace {

// The cameras, lens values and flags the camera recalculation may change,
// as their bytes.
std::string CameraState(const ZELPrivateData& d) {
  std::string bytes;
  const auto add = [&bytes](double value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
  for (const CVGPerspectiveCameraModel& camera : std::as_const(d.cameras)) {
    const CVGIntrinsicMatrix& K = camera.Intrinsics();
    for (double value : {K.Fx(), K.Fy(), K.PrincipalPoint().x, K.PrincipalPoint().y}) add(value);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) add(camera.Pose().Rotation()(r, c));
      add(camera.Pose().Translation()[r]);
    }
  }
  for (int flags : std::as_const(d.flags)) add(flags);
  for (double value : {d.lensMM, d.ccdMaxMM, static_cast<double>(d.imageWidth), static_cast<double>(d.imageHeight)})
    add(value);
  bytes += d.camerasRecalculated ? 'R' : 'r';
  bytes += d.allCamerasSolved ? 'S' : 's';
  for (int i = 0; i < static_cast<int>(d.flags.size()); ++i) bytes += std::string(TextOf(d.ImageFile(i))) + "\n";
  return bytes;
}

// Cameras as the mat search leaves them, each with the mat points it was
// found from and its weight: not yet recalculated.
void ForgetTheRecalculation(ZELPrivateData& d) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(kPhotos); ++i) {
    hvector<CVGPoint3D> mat;
    hvector<CVGPoint2D> image;
    for (int x = -4; x <= 4; ++x)
      for (int y = -4; y <= 4; ++y) {
        const CVGPoint3D X(0.1 * x, 0.1 * y, 0.0);
        const CVGPoint2D p = std::as_const(d.cameras)[i].Project(X);
        if (p.x < 0 || p.y < 0 || p.x > kWidth - 1 || p.y > kHeight - 1) continue;
        mat.push_back(X);
        image.push_back(p);
      }
    ASSERT_GE(mat.size(), 20u) << "photograph " << i;
    d.patternMatPoints[i] = mat;
    d.patternImagePoints[i] = image;
    d.weights[i] = 1.0 + static_cast<double>(i);
  }
  d.allCamerasSolved = false;
  d.camerasRecalculated = false;
  d.ccdMaxMM = 36.0;
}

}  // namespace

// The camera recalculation the wireframe runs first (the cameras found on
// the mat given one focal length) is part of its step: a wireframe refused
// after it, here for a decimation threshold outside its range, leaves the
// cameras and the lens values byte for byte as they were.
TEST(FailedWireframe, ARefusedWireframeLeavesTheRecalculatedCamerasAsTheyWere) {
  Project project(false);
  if (HasFailure()) return;
  ZELPrivateData& d = project.engine().Data();
  ForgetTheRecalculation(d);
  if (HasFatalFailure()) return;
  const std::string before = CameraState(d);
  const bool modified = project.doc.IsModified();

  project.prompter.asked.clear();
  project.prompter.Expect(35007);
  EXPECT_TRUE(project.doc.GenerateSurfaceStep(3e9, project.engine().GetMaxTriangles(),
                                              project.engine().GetMaxSurfaceError())
                  .IsFailed());
  ASSERT_EQ(project.prompter.asked.size(), 1u);
  EXPECT_NE(project.prompter.asked[0].cause.find("DECIMATION_THRESHOLD"), std::string::npos)
      << project.prompter.asked[0].cause;
  EXPECT_TRUE(CameraState(d) == before) << "the cameras or lens values changed";
  EXPECT_EQ(d.lensMM, 35.0);
  EXPECT_EQ(d.ccdMaxMM, 36.0);
  EXPECT_FALSE(d.camerasRecalculated);
  EXPECT_EQ(project.doc.IsModified(), modified);

  // The recalculation on its own does change them.
  project.doc.OnUnifyCameras();
  EXPECT_TRUE(d.camerasRecalculated);
  EXPECT_FALSE(CameraState(d) == before);
  EXPECT_NE(d.lensMM, 35.0);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedModelStep, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

namespace {

// The model view copied for editing, from in front of the box, and the
// picture that comes back: the copy with a red block painted over the box.
constexpr int kViewWidth = 160, kViewHeight = 120;

QImage CopyTheViewForEditing(Project& p) {
  const double eye[3] = {0, -3, 0.6}, direction[3] = {0, 3, -0.4}, up[3] = {0, 0, 1};
  p.doc.CopyViewForTextureEditing(kViewWidth, kViewHeight, eye, direction, up, kViewWidth, kViewHeight);
  EXPECT_TRUE(p.doc.HasCopiedView());
  const CDIBSection& copied = p.doc.GetCopiedView();
  QImage edited(copied.Width(), copied.Height(), QImage::Format_RGB888);
  for (int y = 0; y < copied.Height(); ++y)
    for (int x = 0; x < copied.Width(); ++x) {
      std::uint8_t r = 0, g = 0, b = 0;
      copied.GetPixel(x, y, r, g, b);
      edited.setPixelColor(x, y, QColor(r, g, b));
    }
  QPainter painter(&edited);
  painter.fillRect(QRect(kViewWidth / 2 - 20, kViewHeight / 2 - 15, 40, 30), QColor(250, 10, 10));
  return edited;
}

// The file size limit of the process (SIGXFSZ ignored) for its lifetime: no
// file can grow past bytes.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    struct rlimit small = saved_;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  struct rlimit saved_ {};
  void (*handler_)(int);
};

struct PasteCase {
  const char* name;
  int message;        // the failure's message
  const char* cause;  // its cause line (none for a message without one)
  // Pastes edited as the case spoils it; returns what the paste returned.
  std::function<bool(Project&, QImage edited)> paste;
};

bool Paste(Project& p, const QImage& picture) {
  QMimeData data;
  data.setImageData(picture);
  return p.doc.PasteTextureFromClipboard(&data);
}

const PasteCase kPasteCases[] = {
    {"PictureOfAnotherSize", 35019, "",
     [](Project& p, QImage edited) { return Paste(p, edited.scaled(kViewWidth / 2, kViewHeight / 2)); }},
    {"NoMemoryForThePicture", 35025, "not enough memory for the pasted picture",
     [](Project& p, QImage edited) {
       RefusalAfter refusal("", static_cast<std::size_t>(kViewWidth) * kViewHeight * 3);
       const bool pasted = Paste(p, edited);
       EXPECT_TRUE(allocationrecorder::Refused());
       return pasted;
     }},
    {"NoMemoryForThePaste", 35025, "not enough memory for pasting the edited view into the texture",
     [](Project& p, QImage edited) {
       RefusalAfter refusal("", kPasteBytes);
       const bool pasted = Paste(p, edited);
       EXPECT_TRUE(allocationrecorder::Refused());
       return pasted;
     }},
    {"NoMemoryForTheHistoryEntry", 35025, "not enough memory for pasting the edited view into the texture",
     [](Project& p, QImage edited) {
       RefusalAfter refusal("", kHistoryEntryBytes);
       const bool pasted = Paste(p, edited);
       EXPECT_TRUE(allocationrecorder::Refused());
       return pasted;
     }},
    {"HistoryEntryUnwritable", 35025, "the history entry could not be written: failed to push model!",
     [](Project& p, QImage edited) {
       FileSizeLimit limit(512);
       return Paste(p, edited);
     }},
};

void PrintTo(const PasteCase& c, std::ostream* out) { *out << c.name; }

class FailedPaste : public ::testing::TestWithParam<PasteCase> {};

}  // namespace

TEST_P(FailedPaste, NamesItsCauseAndLeavesTheProjectAsItWas) {
  const PasteCase& c = GetParam();
  Project project(true);
  if (HasFailure()) return;
  const QImage edited = CopyTheViewForEditing(project);
  if (HasFailure()) return;
  project.doc.SetModifiedFlag(false);
  const Figures before = project.Take();
  project.prompter.asked.clear();
  project.prompter.Expect(c.message);
  EXPECT_FALSE(c.paste(project, edited));
  project.posted.Take();
  ExpectSameFigures(before, project.Take());
  ASSERT_EQ(project.prompter.asked.size(), 1u);
  EXPECT_EQ(project.prompter.asked[0].cause, c.cause) << project.prompter.asked[0].text;
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedPaste, ::testing::ValuesIn(kPasteCases),
                         [](const ::testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

// Ctrl+drag of a photograph onto the model view of a textured project: the
// painting is a step with its history entry, the project is modified, Save
// is offered, and Exit (the frame's close asks the document template) and
// New ask to save it before anything goes.
TEST(PhotographPaintedOntoATexturedModel, MarksTheProjectModifiedSoExitAndNewAskToSave) {
  Project project(true);
  if (HasFailure()) return;
  project.Save("saved");
  const Figures before = project.Take();
  ASSERT_FALSE(before.modified);
  EXPECT_FALSE(project.posted.router.IsEnabled(57603));

  project.doc.DropView(project.doc.GetImageItem(0));
  const Figures after = project.Take();
  // The painting is a step with its history entry (the photographs are of
  // one colour, the map's own, so its texels may stay as they were).
  ASSERT_EQ(after.history.size(), before.history.size() + 1);
  EXPECT_TRUE(project.engine().CanUndoModelChange());
  EXPECT_TRUE(after.modified);
  EXPECT_TRUE(project.posted.router.IsEnabled(57603));

  project.prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
  EXPECT_FALSE(project.documents.CanClose());
  project.prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
  EXPECT_EQ(project.documents.NewDocument(), nullptr);
  // A cancelled question keeps the painted project as it is.
  EXPECT_TRUE(project.doc.IsModified());
  EXPECT_EQ(project.Take().history, after.history);
  EXPECT_TRUE(project.prompter.script.empty());
}

// The user cancels the texture step over a textured wireframe that has
// view-dependent maps, at the n-th trace line that starts with a prefix.
// A cancel before the texture is made (in patch generation, or once the
// patches are made) and a cancel-and-mark during the merging (the wizard's
// Back, which abandons the run) end cancelled, with no message: the project
// is as it was. A plain cancel during the merging stops it with the
// photographs merged so far, filled: that texture is the step's success,
// with its history entry, and the project is modified. The cases run in
// turn on one project, the one that keeps its work last.
TEST(CancelledTextureStep, LeavesTheProjectAsItWasUnlessItStoppedTheMerging) {
  struct Case {
    const char* what;
    const char* line;
    int n;
    bool mark;
    int merged;  // photographs the run merged
    bool kept;   // the step's success
  };
  const Case cases[] = {
      {"in patch generation", "growing patches", 2, false, 0, false},
      {"after the patches", "started to build textures", 1, false, 0, false},
      {"abandoned during the second photograph", "image ", 2, true, 2, false},
      {"during the second photograph", "image ", 2, false, 2, true},
  };
  Project project(true);
  if (HasFailure()) return;
  const StatusBarWindow window;
  {
    ZELPrivateData& d = project.engine().Data();
    ZELLockGuard guard(d);
    for (const CVGPoint3D& direction : {CVGPoint3D(0, 0, 1), CVGPoint3D(1, 0, 0)}) {
      auto map = std::make_shared<ZELIBRTexmap>();
      map->direction = direction;
      map->image = ZELIBRColorImage(4, 3);
      d.viewDependentMaps.push_back(map);
    }
    d.viewDependentImage = ZELPrivateData::RGBImage(5, 2);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    project.doc.SetModifiedFlag(false);
    const Figures before = project.Take();
    project.view.hints.clear();
    project.prompter.asked.clear();

    CWorkerOutcome outcome;
    {
      TraceTrigger trigger(c.line, c.n, [&] {
        if (c.mark) CVGProgressManager::Instance().CancelAndMark();
        else CVGProgressManager::Instance().Cancel();
      });
      outcome = project.TextureWork();
      ASSERT_TRUE(trigger.Fired()) << "no trace line " << c.line;
      EXPECT_EQ(trigger.Merged(), c.merged);
    }
    const bool finished = project.doc.GenerateTextureFinished(outcome);
    // The next run starts afresh; nothing else here asks.
    CVGProgressManager::Instance().cancelFlag.store(false);
    CVGProgressManager::Instance().markedFlag.store(false);
    project.posted.Take();
    EXPECT_TRUE(project.prompter.asked.empty()) << "a cancel says nothing";
    const Figures after = project.Take();
    const CStepOutcome step = StepOutcomeOf(outcome);
    if (!c.kept) {
      EXPECT_TRUE(step.IsCancelled()) << outcome.messageId << ": " << outcome.cause;
      EXPECT_FALSE(finished);
      ExpectSameFigures(before, after);
      const std::vector<long> hints = project.view.Numbers();
      EXPECT_NE(std::find(hints.begin(), hints.end(), kHintModelReplaced), hints.end())
          << "the views are told the model was replaced";
    } else {
      EXPECT_TRUE(step.IsKept()) << step.failure;
      EXPECT_TRUE(finished);
      const std::string said = "Texture map kept after " + std::to_string(c.merged) + " of ";
      EXPECT_EQ(step.kept.rfind(said, 0), 0u) << step.kept;
      EXPECT_EQ(window.Text(), step.kept) << "the status bar says what was kept";
      EXPECT_TRUE(after.textured);
      EXPECT_FALSE(before.viewDependentMaps.empty());
      EXPECT_TRUE(after.viewDependentMaps.empty()) << "the new texture has none";
      EXPECT_TRUE(after.modified);
      ASSERT_EQ(after.history.size(), before.history.size() + 1) << "the step's history entry";
      EXPECT_EQ(after.historyPosition, before.historyPosition + 1);
    }
  }
}

// The user cancels the wireframe in each of its parts: as it loads the
// photographs of unknown size for the camera recalculation, as it builds
// the hull, and as it sets up the finished surface's detail levels. The
// step ends cancelled, says nothing, and leaves the project as it was: the
// model, the cameras, the rejections, the lens values and the photographs'
// paths, with no history entry and the modified flag as it was.
TEST(CancelledWireframe, EachPartLeavesTheProjectAsItWas) {
  struct Case {
    const char* part;
    const char* reporter;  // cancelled as it begins
    bool unloaded;         // the photographs' sizes and the recalculation to do first
  };
  const Case cases[] = {
      {"loading the photographs", "Loading images", true},
      {"the hull", "Calculating geometry", false},
      {"the surface's finish", "Setting up decimation", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    Project project(false);
    ASSERT_TRUE(project.engine().HasModel());
    ZELPrivateData& d = project.engine().Data();
    if (c.unloaded) {
      ForgetTheRecalculation(d);
      if (HasFatalFailure()) return;
      for (const auto& item : project.doc.GetImageItems()) item->SetSize(0, 0);
    }
    project.doc.SetModifiedFlag(false);
    const Figures before = project.Take();
    const std::string camerasBefore = CameraState(d);
    project.prompter.asked.clear();
    CStepOutcome outcome;
    {
      CancelWhen cancel(c.reporter);
      outcome = project.Wireframe();
      ASSERT_TRUE(cancel.Fired()) << "no reporter named " << c.reporter;
    }
    project.posted.Take();
    EXPECT_TRUE(outcome.IsCancelled()) << static_cast<int>(outcome.kind) << ": " << outcome.failure;
    EXPECT_TRUE(project.prompter.asked.empty()) << "a cancel says nothing";
    ExpectSameFigures(before, project.Take());
    EXPECT_TRUE(CameraState(d) == camerasBefore) << "the cameras, rejections, lens values or paths changed";
    for (int i = 0; i < kPhotos; ++i) EXPECT_FALSE(project.engine().IsImageRejected(i)) << "photograph " << i;
  }
}

// The optimisation stopped before it stored a mesh of its own ends
// cancelled with the project as it was (no history entry, the flag as it
// was); stopped once it has stored one, it keeps it, with its history entry,
// and the status bar says so.
TEST(StoppedOptimisation, KeepsNothingBeforeItsFirstStoredMeshAndSaysWhatItKeptAfter) {
  struct Case {
    const char* when;
    const char* reporter;  // cancelled as it begins
    bool kept;
  };
  const Case cases[] = {
      {"before its first stored mesh", "initial resample", false},
      {"after its first stored mesh", "mesh smoothed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Project project(false);
    ASSERT_TRUE(project.engine().HasModel());
    const StatusBarWindow window;
    project.doc.SetModifiedFlag(false);
    const Figures before = project.Take();
    project.prompter.asked.clear();
    CWorkerOutcome work;
    {
      CancelWhen cancel(c.reporter);
      work = project.OptimiseWork();
      ASSERT_TRUE(cancel.Fired()) << "no reporter named " << c.reporter;
    }
    const CStepOutcome step = project.doc.OptimiseMeshFinishedStep(work);
    project.posted.Take();
    EXPECT_TRUE(project.prompter.asked.empty()) << "a stop says nothing";
    const Figures after = project.Take();
    if (!c.kept) {
      EXPECT_TRUE(step.IsCancelled()) << static_cast<int>(step.kind) << ": " << step.failure;
      ExpectSameFigures(before, after);
    } else {
      EXPECT_TRUE(step.IsKept()) << static_cast<int>(step.kind) << ": " << step.failure;
      EXPECT_FALSE(after.model == before.model) << "the stored mesh is the model";
      EXPECT_TRUE(after.modified);
      ASSERT_EQ(after.history.size(), before.history.size() + 1) << "the step's history entry";
      EXPECT_EQ(window.Text(), step.kept);
      EXPECT_FALSE(step.kept.empty());
    }
  }
}

namespace {

// What a handler's engine work changes before it fails: a camera moved,
// its flags, and the lens values.
void MoveACameraAndItsFlags(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  ZELLockGuard guard(d);
  CVGPerspectiveCameraModel moved = std::as_const(d.cameras)[0];
  const CVGEuclideanTransformation3D motion(CVGFixedSizeMatrix<3, 3>::Identity(), CVGVector3(0.25, 0, 0));
  motion.ApplyToCamera(std::as_const(d.cameras)[0], moved);
  d.cameras[0] = moved;
  d.flags[0] |= ZELPrivateData::Merged;
  d.lensMM = 70.0;
  d.camerasRecalculated = !d.camerasRecalculated;
}

struct HandlerCase {
  const char* name;
  int message;
  // Runs the handler with its engine work failing part way.
  std::function<void(Project&)> run;
};

const HandlerCase kHandlerCases[] = {
    {"RealignmentOfOnePhotograph", 35062,
     [](Project& p) {
       p.doc.EngineSteps().applyAlignmentTransform = [](ZEL& e, int) {
         MoveACameraAndItsFlags(e);
         throw CVGException("stand-in failure");
       };
       p.doc.RealignImages(p.doc.GetImageItem(0));
     }},
    {"RealignmentOfTheTopViews", 35062,
     [](Project& p) {
       p.doc.EngineSteps().applyAlignmentTransform = [](ZEL& e, int) {
         MoveACameraAndItsFlags(e);
         throw CVGException("stand-in failure");
       };
       p.doc.RealignImages(nullptr);
     }},
    {"Alignment", 35029,
     [](Project& p) {
       p.doc.EngineSteps().mergeAll = [](ZEL& e) {
         MoveACameraAndItsFlags(e);
         throw CVGException("stand-in failure");
       };
       const std::vector<CZELProjectImage*> held = p.doc.MergeImagesBegin(nullptr);
       CWorkerOutcome outcome;
       std::thread worker([&] { outcome = p.doc.MergeImagesWork(0.5f); });
       worker.join();
       p.doc.MergeImagesFinished(outcome, held);
     }},
    {"CameraSettings", 35062,
     [](Project& p) {
       // The user gives another CCD size: it is written before the cameras
       // are solved again.
       p.prompter.ExpectDialog(kDialogCameraSettings, 1, DialogValues{{60, 40}, {}});
       p.doc.EngineSteps().updateCamerasFromMarkers = [](ZEL& e, int, int) -> bool {
         MoveACameraAndItsFlags(e);
         throw CVGException("stand-in failure");
       };
       p.doc.OnCameraSettings();
     }},
    {"MarkerSolve", 35062,
     [](Project& p) {
       // The solve fails, the camera settings are asked for and given, and
       // it fails again.
       p.prompter.ExpectDialog(kDialogCameraSettings, 1, DialogValues{{60, 40}, {}});
       p.doc.EngineSteps().updateCamerasFromMarkers = [](ZEL& e, int, int) -> bool {
         MoveACameraAndItsFlags(e);
         throw CVGException("stand-in failure");
       };
       p.doc.GetImageItem(0)->UpdateCamerasFromMarkers(-1);
     }},
};

void PrintTo(const HandlerCase& c, std::ostream* out) { *out << c.name; }

class FailedHandler : public ::testing::TestWithParam<HandlerCase> {};

}  // namespace

// A handler of the window that fails part way (its cameras moved, their
// flags and the lens values changed) leaves the project as it was, the
// modified flag included, and its box names the cause.
TEST_P(FailedHandler, LeavesTheProjectAsItWasAndNamesTheCause) {
  const HandlerCase& c = GetParam();
  Project project(false);
  if (HasFailure()) return;
  ZELPrivateData& d = project.engine().Data();
  project.doc.SetModifiedFlag(false);
  const Figures before = project.Take();
  const std::string camerasBefore = CameraState(d);
  const double ccdBefore = project.engine().GetCcdSize();
  project.prompter.asked.clear();
  project.prompter.Expect(c.message);
  c.run(project);
  project.posted.Take();
  ExpectSameFigures(before, project.Take());
  EXPECT_TRUE(CameraState(d) == camerasBefore) << "the cameras, flags or lens values changed";
  EXPECT_EQ(project.engine().GetCcdSize(), ccdBefore);
  ASSERT_EQ(project.prompter.asked.size(), 1u);
  EXPECT_EQ(project.prompter.asked[0].cause, "stand-in failure") << project.prompter.asked[0].text;
}

INSTANTIATE_TEST_SUITE_P(Handlers, FailedHandler, ::testing::ValuesIn(kHandlerCases),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });
