// New projects, adding photographs, the virtual silhouette and the window
// numbers of the project document.

#include <QApplication>
#include <QCursor>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/FileHelpers.h"
#include "app/core/FileTypes.h"
#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"

namespace fs = std::filesystem;

namespace {

// The paths of a ready selection: a folder followed by names in it, or
// full paths. A name that is a full path keeps its own folder; when the
// first entry is not a folder, every entry is a full path.
std::vector<fs::path> ReadySelection(const std::string& list) {
  // With no names after the first entry there is nothing to combine, so the parser's own path list
  // is returned unchanged.
  const NameList parsed = ParseNameList(list, kFileAddImages);
  if (parsed.names.empty()) return parsed.Paths();
  std::error_code error;
  std::vector<fs::path> paths;
  // The error code overload keeps a missing or unreadable folder from throwing; it counts as not a
  // folder, and the entry is then kept as a path of its own.
  const bool folderFirst = fs::is_directory(parsed.folder, error);
  if (!folderFirst) paths.push_back(parsed.folder);
  for (const std::string& name : parsed.names) {
    const fs::path path(name);
    paths.push_back(path.is_absolute() || !folderFirst ? path : MovePathToFolder(path, parsed.folder));
  }
  return paths;
}

// An error whose text is the failure's own.
void ShowFailure(int titleId, const std::string& text) {
  MessageRequest request;
  request.kind = MessageKind::Error;
  request.titleId = titleId;
  request.text = text;
  request.title = LoadString(titleId);
  request.owner = CZELApp::GetMainWindow();
  CZELApp::Prompter().Message(request);
}

}  // namespace

// The document is already reset and has its model when the photographs are asked for, so a false
// return after a cancelled choice leaves an empty project, not the previous one.
bool CZELDoc::StartNewProject(const std::string& imageList) {
  if (!CFrameworkDocument::OnNewDocument()) return false;
  MakeModel();
  if (skipImageDialog_) {
    // The flag serves one call: the next new project asks for photographs again.
    skipImageDialog_ = false;
  } else {
    if (AddImages(imageList).empty()) return false;
    SetModifiedFlag();
  }
  PostCommand(40041);
  // 40101 calculates the cameras of all items, so it is posted only when there are some; the
  // branch that skips the dialog can arrive here with none.
  if (!items_.empty()) PostCommand(40101);
  return true;
}

std::vector<CZELProjectImage*> CZELDoc::AddImages(const std::string& imageList) {
  CStatusTextScope status(30100);
  // Read before the loop below fills items_, after which a first batch could no longer be told
  // from a later one.
  firstBatch_ = items_.empty();
  std::vector<fs::path> files;
  if (imageList.empty()) {
    FileRequest request;
    request.type = kFileAddImages;
    request.titleId = 30100;
    request.multiSelection = true;
    const auto chosen = CZELApp::Prompter().ChooseFiles(request);
    // A cancelled choice gives an empty result, which OnAddImages settles as a cancelled step and
    // StartNewProject answers with false.
    if (!chosen) return {};
    files = *chosen;
  } else {
    files = ReadySelection(imageList);
  }
  if (files.empty()) return {};

  // This runs while items_ is still empty, so the calibration wizard does not have to close the
  // project first. Later batches and a live hand-over skip it.
  if (firstBatch_ && !handOverLive_) {
    int mode = 0;
    if (!engine_.NeedsLensCorrection(files.front(), mode) &&
        AskYesNo(35044, 0, std::nullopt, MessageAnswer::No))
      RunLensCalibrationWizard(mode);
  }

  std::vector<CZELProjectImage*> added;
  for (const fs::path& file : files) {
    // A file that is not accepted is skipped and the rest go on. The pointers returned are
    // borrowed: items_ owns the images. If a file throws, those before it stay in items_, and
    // OnAddImages counts them by the growth of the list.
    if (AddImageFile(file)) added.push_back(items_.back().get());
  }
  return added;
}

void CZELDoc::RunLensCalibrationWizard(int mode) {
  // A program without the lens wizard neither asks nor closes the project.
  if (HasCurrentWizard() || !HasWizardOpener(WizardKind::LensCalibration)) return;
  // Calibration needs an empty project. If images are still there after the call, the project was
  // not given up and the wizard is not opened.
  if (!items_.empty()) {
    EndHandOverAndNewProject();
    if (!items_.empty()) return;
  }
  WizardRequest request;
  request.kind = WizardKind::LensCalibration;
  request.mode = mode;
  bool opened = false;
  // The flag covers exactly the time the opener runs, so it has to be cleared on the throwing path
  // as well.
  modalWizardRunning_ = true;
  try {
    opened = OpenWizard(std::move(request));
  } catch (...) {
    modalWizardRunning_ = false;
    throw;
  }
  modalWizardRunning_ = false;
  // OpenWizard stores the wizard after its opener returns, and OnWizardClosed ignores a close
  // while none is stored. The close is therefore made here, which releases the wizard and ends the
  // step.
  if (opened) OnWizardClosed(reinterpret_cast<std::uintptr_t>(currentWizard_.get()));
}

void CZELDoc::RunAlignWizard(const std::vector<CZELProjectImage*>& items) {
  if (HasCurrentWizard()) return;
  engine_.SetMergeTransformation(nullptr, nullptr);
  WizardRequest request;
  request.kind = WizardKind::Alignment;
  request.items = items;
  // OpenWizard has already ended an active run as failed when it returns false; this adds the
  // message for the user.
  if (!OpenWizard(std::move(request))) CZELApp::ShowError(35027);
}

bool CZELDoc::CreateSilhouetteFromView(const double eye[3], const double direction[3], const double up[3],
                                       CVGRenderer* context) {
  int width = 0, height = 0;
  GetProjectImageSize(width, height);
  const CZELProjectImage* shown = GetModelViewImage();
  double x = 0, y = 0;
  GetPrincipalPoint(x, y, shown);
  const double aspect = height > 0 ? static_cast<double>(width) / height : 1.0;
  const double fieldOfView = GetFieldOfView(aspect, shown, false);
  // Focal length in pixels from the vertical angle in degrees: a height of 1000 and an angle of 90
  // give 500 / tan(45°) = 500.
  const double focal = (height / 2.0) / std::tan(fieldOfView / 2.0 * std::numbers::pi / 180.0);
  // The principal point goes from the range -1 to 1 to pixels: x = 0 in a width of 1920 gives 960.
  const float px = static_cast<float>((x + 1.0) / 2.0 * width);
  const float py = static_cast<float>((y + 1.0) / 2.0 * height);
  float from[3], to[3], upward[3];
  for (int k = 0; k < 3; ++k) {
    from[k] = static_cast<float>(eye[k]);
    // The engine is given a point to look at, not a direction, hence the sum.
    to[k] = static_cast<float>(eye[k] + direction[k]);
    upward[k] = static_cast<float>(up[k]);
  }

  {
    CWaitCursor wait;
    engine_.SetRenderContext(context);
    try {
      engine_.RenderVirtualImage("", from, to, upward, static_cast<float>(focal), static_cast<float>(focal), px, py);
    } catch (...) {
      // The context belongs to the caller, so the engine must not keep it after a failure either.
      engine_.SetRenderContext(nullptr);
      throw;
    }
    engine_.SetRenderContext(nullptr);
  }
  // The rendered view is taken as the engine's last image, so the index must be read after
  // rendering and before anything else adds an image.
  const int index = engine_.GetImageCount() - 1;
  auto item = std::make_unique<CZELProjectImage>(this, &engine_, index);
  item->SetSize(width, height);
  // Taken before the move below, which leaves the unique pointer empty.
  CZELProjectImage* added = item.get();
  PushItem(std::move(item));
  // The view added is a step's change: it ends where every step ends.
  SettleStep(CStepOutcome::Done());
  Hint(kHintImageAdded, added);

  if (engine_.IsTextured() && AskYesNo(33013, 30025)) {
    FileRequest request;
    request.type = kFileSaveImage;
    request.startName = added->GetDisplayName();
    const auto chosen = CZELApp::Prompter().ChooseFiles(request);
    if (chosen && !chosen->empty()) {
      const std::string path = chosen->front().string();
      engine_.SetSilhouettePath(index, CVGString(path.c_str()));
      try {
        CWaitCursor wait;
        engine_.SetSyntheticView(static_cast<float>(fieldOfView), static_cast<float>(aspect), 0, 0, from, to, upward,
                                 width, height, path.c_str());
      } catch (const std::exception& e) {
        // The picture could not be written: the image keeps no file.
        engine_.SetSilhouettePath(index, CVGString(""));
        // The failure ends here: the silhouette stays in the project and is still made current.
        ShowFailure(30025, e.what());
      }
    }
  }
  return MakeImageCurrent(added, nullptr, false);
}

void CZELDoc::UpdateFrameCounts() {
  // The views live in the workspace inside the main frame: each visible
  // view counts its outermost window once.
  std::vector<QWidget*> frames;
  for (CFrameworkView* view : GetViews()) {
    auto* widget = dynamic_cast<QWidget*>(view);
    if (widget == nullptr || !widget->isVisible()) continue;
    QWidget* frame = widget->window();
    // Views that share an outermost window give it one number.
    if (std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    QWidget* frame = frames[i];
    // The plain title is kept on the window itself, so a repeated call starts from it and does not
    // turn "Vase:1" into "Vase:1:1".
    QVariant base = frame->property("tavoBaseTitle");
    if (!base.isValid()) {
      base = frame->windowTitle();
      frame->setProperty("tavoBaseTitle", base);
    }
    QString title = base.toString();
    // Two windows titled "Vase" become "Vase:1" and "Vase:2"; when one is left, it gets the plain
    // title back.
    if (frames.size() > 1) title += QStringLiteral(":%1").arg(i + 1);
    frame->setWindowTitle(title);
  }
}
