// New, open and save of the project document.

#include "app/document/ZELDoc.h"

#include <QApplication>
#include <QCursor>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/Prompter.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/core/TemporaryFiles.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGFailureCause.h"
#include "core/CVGProgress.h"
#include "core/CVGShownText.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "platform/gl/CVGRenderer.h"
#include "texture/ZELTextureStage.h"

namespace {

// A wait cursor and a status text for the length of a long operation.
class CBusyScope {
public:
  explicit CBusyScope(int statusText) { CZELApp::PushStatusText(statusText); }
  ~CBusyScope() { CZELApp::PopStatusText(); }
  CBusyScope(const CBusyScope&) = delete;
  CBusyScope& operator=(const CBusyScope&) = delete;

private:
  CWaitCursor wait_;  // set before the text is pushed, restored after it is popped
};

}  // namespace

namespace {
// Installed by the shell when the program starts: a plain pointer, set
// before any dynamic initialisation could read it.
std::shared_ptr<CZELMat> (*g_makePrintedFigure)(bool) = nullptr;
}  // namespace

void SetPrintedFigureMaker(std::shared_ptr<CZELMat> (*maker)(bool lensGrid)) { g_makePrintedFigure = maker; }

std::shared_ptr<CZELMat> MakePrintedFigure(bool lensGrid) {
  if (!g_makePrintedFigure) throw std::logic_error("no printed figure maker is installed");
  return g_makePrintedFigure(lensGrid);
}

// The engine starts with the stored settings and leaves its own in the store.
namespace {
std::atomic<std::uint64_t> g_docSerials{0};
}  // namespace

CZELDoc::CZELDoc()
    : serial_(++g_docSerials), mat_(MakePrintedFigure(false)), lensGridMat_(MakePrintedFigure(true)) {
  ZELInstallTextureStage(engine_.Data());
  LoadEngineSettings(engine_);
  engineSteps_.optimiseMesh = [](ZEL& engine, int quality, int maxImages, bool regenerate, bool constrain) {
    return engine.OptimiseMesh(quality, maxImages, regenerate, constrain);
  };
  engineSteps_.generateTexture = [](ZEL& engine) { return engine.GenerateTexture(); };
  engineSteps_.mergeAll = [](ZEL& engine) { engine.MergeAll(); };
  engineSteps_.takeOverOptimiser = [](ZEL& engine) { engine.UpdateModelFromOptimiser(); };
  engineSteps_.applyAlignmentTransform = [](ZEL& engine, int image) { engine.ApplyAlignmentTransform(image); };
  engineSteps_.updateCamerasFromMarkers = [](ZEL& engine, int image, int filter) {
    return engine.UpdateCamerasFromMarkers(image, filter);
  };
  if (CCommandRouter* router = CCommandRouter::Current()) RegisterCommands(*router);
}

CZELDoc::~CZELDoc() {
  StoreEngineSettings(engine_);
  ResetProject();
  UnregisterCommands();
}

void CZELDoc::CheckGuiThread(const char* where) const {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) return;
  ++offThreadCalls_;
  Trace("document state changed off the GUI thread: %s", where);
}

void CZELDoc::MakeModel() {
  model_ = std::make_unique<CZELModel>(this, &engine_);
  Hint(kHintModelReplaced, model_.get());
}

CZELMat& CZELDoc::GetMatToPrint() { return lensWizardRunning_ ? *lensGridMat_ : *mat_; }

void CZELDoc::UpdateAllViews(const void* sender, int hint, CZELProjectImage* item) {
  // Items pass the sending view through as an untyped pointer.
  Hint(hint, item, static_cast<CFrameworkView*>(const_cast<void*>(sender)));
}

void CZELDoc::SetBusyState(int state) {
  CheckGuiThread("SetBusyState");
  busyState_ = state;
  Hint(kHintBusyStateChanged);
}

bool CZELDoc::ResetSettings() {
  const bool changed = ResetEngineSettings(engine_);
  SetModifiedFlag(changed);
  return changed;
}

void CZELDoc::SetModifiedFlag(bool modified) {
  CheckGuiThread("SetModifiedFlag");
  CFrameworkDocument::SetModifiedFlag(modified);
  if (modified) fresh_ = false;
}

void CZELDoc::ResetProject() {
  CheckGuiThread("ResetProject");
  DeleteTemporaryFiles();
  EndRun(CStepOutcome::Cancelled());
  if (currentWizard_) {
    // The wizard reports its closing as its window goes, and is deleted
    // then; one that does not is forgotten here all the same.
    CDocumentWizard* wizard = currentWizard_.get();
    wizard->CloseWindow();
    if (currentWizard_.get() == wizard) currentWizard_.reset();
  }
  // A busy state left by a wizard would keep every command disabled and the
  // photographs ghosted in a project that no longer has them.
  if (busyState_ != kBusyIdle) SetBusyState(kBusyIdle);
  while (!items_.empty()) {
    Hint(kHintImageRemoving, items_.back().get());
    itemIndex_.erase(items_.back().get());
    items_.pop_back();
  }
  Hint(kHintModelReplaced);
  model_.reset();
  copiedViewSet_ = false;
  optimising_.store(false);
  fresh_ = true;
}

void CZELDoc::DeleteContents() {
  if (!items_.empty()) DeleteCorrectedImages();
  openThumbnailLoad_ = false;
  openStopAsking_ = false;
  askedPhotographs_.clear();
  ResetProject();
  engine_.ClearProject();
  Hint(kHintProjectCleared);
}

bool CZELDoc::OnNewDocument() { return StartNewProject({}); }

bool CZELDoc::OnOpenDocument(const std::filesystem::path& path) {
  if (IsHandOverList(path)) {
    handOverPath_ = path;
    // The photographs come with the hand-over; none are asked for.
    skipImageDialog_ = true;
    OnNewDocument();
    PostCommand(41251);
    return true;
  }
  bool opened = false;
  // A termination request cancels the open between its steps: the program
  // is ending, and nothing of the project is shown or asked.
  bool cancelled = false;
  const auto ending = [&cancelled] { return cancelled = cancelled || CVGProgressManager::Instance().IsEnding(); };
  // Why a sound file could not be opened; empty when the file is to blame.
  std::string cause;
  // The reader's refusal of the file.
  std::string refusal;
  {
    CBusyScope busy(30000);
    const struct Opening {
      bool& flag;
      explicit Opening(bool& f) : flag(f) { flag = true; }
      ~Opening() { flag = false; }
    } opening(openingProject_);
    DeleteContents();
    model_ = std::make_unique<CZELModel>(this, &engine_);
    try {
      if (!ending()) {
        engine_.LoadProject(path);
        opened = !ending();
      }
    } catch (const CVGGLException& e) {
      cause = FormatString(LoadString(35073), {e.what()});
    } catch (const std::bad_alloc&) {
      cause = LoadString(35074);
    } catch (const CVGException& e) {
      if (std::string(e.what()) == "newer file")
        opened = AskYesNo(33005, 30000);
      else
        refusal = e.what();
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    if (opened) {
      CFrameworkDocument::SetModifiedFlag(false);
      fresh_ = false;
      for (int i = 0; i < engine_.GetImageCount() && !ending(); ++i) AppendItem(i);
      for (const auto& item : items_) {
        if (ending()) break;
        const int i = item->GetImageIndex();
        if (!engine_.IsCameraSolved(i) && !engine_.HasMask(i)) continue;
        try {
          if (MakeImageCurrent(item.get(), &openStopAsking_, false)) break;
        } catch (const std::bad_alloc& e) {
          // The project opens with no photograph shown; none is rejected.
          const std::string why =
              CVGFailureCause(e, std::string("reading the photograph ") + TextOf(engine_.GetImageFile(i)));
          Trace("no photograph shown at the open: %s", why.c_str());
          CZELApp::ShowError(35074, 0, std::nullopt, why);
          break;
        } catch (const std::exception& e) {
          // No fault of the file either (a thread that could not start).
          Trace("no photograph shown at the open: %s", e.what());
          CZELApp::ShowError(35062, 0, std::nullopt, e.what());
          break;
        }
      }
      if (!ending()) {
        model_->RefreshModel();
        Hint(kHintModelReplaced, model_.get());
        UpdateImageOrder();
      }
      opened = !ending();
    }
    if (opened) {
      // A model shown with fewer triangles than it has needs its detail
      // levels.
      if (engine_.HasModel() && engine_.GetInitTriangles() < model_->GetTriangleCount()) SetupDecimation();
      PostCommand(engine_.HasModel() ? 40042 : 40041);
      // The thumbnails the open has not loaded; a load that turns out
      // refused is no longer the open's.
      if (CCommandRouter* router = CCommandRouter::Current()) {
        openThumbnailLoad_ = true;
        router->Post(40107, nullptr, [this, alive = std::weak_ptr<int>(lifeToken_)] {
          if (!alive.expired()) openThumbnailLoad_ = false;
        });
      }
    }
  }
  if (opened) return true;
  // The load itself may have stopped on the request (its progress is
  // cancelled as the program ends) and said so by a failure.
  if (ending()) {
    Trace("the open of %s was cancelled: the program is ending", path.c_str());
    DeleteContents();
    return false;
  }
  DeleteContents();
  skipImageDialog_ = true;
  OnNewDocument();
  if (cause.empty())
    CZELApp::ShowError(35022, 30000, path.string(), refusal);
  else
    AskUser(MessageKind::Error, 35072, 30000, MessageButtons::Ok, {path.string(), cause}, MessageAnswer::Ok);
  return false;
}

bool CZELDoc::OnSaveDocument(const std::filesystem::path& path) { return SaveDocumentStep(path).IsDone(); }

CStepOutcome CZELDoc::SaveDocumentStep(const std::filesystem::path& path) {
  std::string cause;  // the save's refusal
  {
    CBusyScope busy(30001);
    // During a hand-over the photographs are copied beside the project
    // first, so that the project names the copies.
    const bool handOver = handOverLive_;
    const bool lockWasGone = handOver && !HandOverLockExists();
    std::vector<HandOverCopy> copies;
    if (!handOver || CopyHandOverImages(path, copies)) {
      try {
        engine_.SaveProject(path);
        if (handOver) FinishHandOverSave(path, lockWasGone, copies);
        CFrameworkDocument::SetModifiedFlag(false);
        return CStepOutcome::Done({path});
      } catch (const std::exception& e) {
        cause = e.what();
      }
      UndoHandOverCopies(copies);
    }
  }
  CZELApp::ShowError(35023, 30001, path.string(), cause);
  try {
    engine_.UndoModelChange();
    engine_.RedoModelChange();
  } catch (const std::exception&) {
  }
  return CStepOutcome::Failed(cause);
}

// ---- the image list

void CZELDoc::AppendItem(int index) {
  PushItem(std::make_unique<CZELProjectImage>(this, &engine_, index));
  Hint(kHintImageAdded, items_.back().get());
}

void CZELDoc::PushItem(std::unique_ptr<CZELProjectImage> item) {
  itemIndex_[item.get()] = static_cast<int>(items_.size());
  items_.push_back(std::move(item));
}

int CZELDoc::IndexOf(const CZELProjectImage* item) const {
  const auto found = itemIndex_.find(item);
  return found == itemIndex_.end() ? -1 : found->second;
}

CZELProjectImage* CZELDoc::GetImageItem(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

CZELProjectImage* CZELDoc::FindImageById(std::uint64_t id) const {
  if (id == 0) return nullptr;
  for (const auto& item : items_)
    if (item->GetId() == id) return item.get();
  return nullptr;
}

bool CZELDoc::AddImageFile(const std::filesystem::path& path) {
  CWaitCursor wait;
  // A path given relative to the working folder names the same file from
  // anywhere once made absolute (the project's own paths start from its
  // folder).
  std::error_code error;
  const std::filesystem::path file = path.empty() ? path : std::filesystem::absolute(path, error).lexically_normal();
  engine_.AddImage(CVGString((error ? path : file).string().c_str()));
  AppendItem(engine_.GetImageCount() - 1);
  SetModifiedFlag();
  return true;
}

void CZELDoc::DeleteImages(const std::vector<CZELProjectImage*>& items) {
  for (CZELProjectImage* item : items) {
    const int index = IndexOf(item);
    if (index < 0) continue;
    Hint(kHintImageRemoving, item);
    engine_.RemoveImage(index);
    itemIndex_.erase(item);
    items_.erase(items_.begin() + index);
    for (std::size_t i = static_cast<std::size_t>(index); i < items_.size(); ++i)
      itemIndex_[items_[i].get()] = static_cast<int>(i);
    for (const auto& other : items_) other->ImageRemoved(index);
  }
  SetModifiedFlag();
  Hint(kHintCurrentImage, GetCurrentImageItem());
  UpdateImageOrder();
}

void CZELDoc::UpdateImageOrder() {
  engine_.ReselectTextureViews();
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return engine_.GetImagePriority(a) < engine_.GetImagePriority(b); });
  const int count = static_cast<int>(order.size());
  for (int k = 0; k < count; ++k) {
    CZELProjectImage* item = items_[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])].get();
    const int rank = count - 1 - k;
    if (item->GetProcessingRank() == rank) continue;
    item->SetProcessingRank(rank);
    Hint(kHintImageItemChanged, item);
  }
}

void CZELDoc::ChangeImagePriority(int step, const std::vector<CZELProjectImage*>& items) {
  const int count = engine_.GetImageCount();
  for (std::size_t position = 0; position < items.size(); ++position) {
    const int index = IndexOf(items[position]);
    if (index < 0) continue;
    const double p = engine_.GetImagePriority(index);
    double priority = p;
    switch (step) {
      case -2: priority = 0.5; break;
      case -1: priority = p > 1.5 ? p - 1.5 : p; break;
      case 0: priority = -1; break;
      case 1: priority = p + 1.5; break;
      case 2: priority = count + static_cast<double>(position) + 1; break;
      default: break;
    }
    engine_.SetImagePriority(index, static_cast<float>(priority));

    // The user's priorities become 1, 2, 3, ... in their order.
    std::vector<int> ordered;
    for (int i = 0; i < count; ++i)
      if (engine_.GetImagePriority(i) > 0) ordered.push_back(i);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [this](int a, int b) { return engine_.GetImagePriority(a) < engine_.GetImagePriority(b); });
    for (std::size_t k = 0; k < ordered.size(); ++k) {
      engine_.SetImagePriority(ordered[k], static_cast<float>(k + 1));
      Hint(kHintImageItemChanged, items_[static_cast<std::size_t>(ordered[k])].get());
    }
  }
  UpdateImageOrder();
}

CZELProjectImage* CZELDoc::GetCurrentImageItem() const { return GetImageItem(engine_.GetCurrentImageIndex()); }

int CZELDoc::CountIncludedImages() const {
  int included = 0;
  for (int i = 0; i < engine_.GetImageCount(); ++i)
    if (!engine_.IsImageRejected(i)) ++included;
  return included;
}

bool CZELDoc::IsImageSizeConsistent(const CZELProjectImage* item) const {
  if (item->GetWidth() * item->GetHeight() == 0) return true;
  // Every image of known size has the item's size.
  if (CountKnownSizes() <= 1) return true;
  for (const auto& other : items_) {
    if (other.get() == item || engine_.IsImageRejected(other->GetImageIndex())) continue;
    if (other->GetWidth() * other->GetHeight() == 0) continue;
    if (!other->HasSameSize(*item)) return false;
  }
  return true;
}

bool CZELDoc::MakeImageCurrent(CZELProjectImage* item, bool* stopAsking, bool force, bool askAgain) {
  const int index = IndexOf(item);
  if (index < 0) return false;
  bool retry = false;
  for (;;) {
    if (engine_.GetCurrentImageIndex() == index && !force) return !retry;
    CWaitCursor wait;
    CZELProjectImage* previous = GetCurrentImageItem();
    bool loaded = false;
    std::string cause;  // the reader's refusal of the file
    try {
      engine_.LoadImage(index);
      loaded = true;
    } catch (const ZELFileException& e) {
      cause = e.Cause();
    } catch (const std::exception& e) {
      // Only a missing or damaged file is asked about. A want of memory, a
      // thread that could not start or any other failure is no fault of the
      // file: nothing is asked or rejected for it, and it passes out as the
      // failure of the step that asked for the photograph.
      if (CVGFileFailureOf(e) == nullptr) throw;
      cause = e.what();
    }
    if (loaded) {
      item->UpdateSizeFromCurrentImage();
      if (previous != nullptr && previous != item) previous->TrimMaskUndo();
      if (!IsImageSizeConsistent(item)) {
        CZELApp::ShowInfo(35003, 30103);
        engine_.SetImageRejected(index, true);
        SetModifiedFlag();
      }
      Hint(kHintCurrentImage, item);
      return true;
    }

    // An automatic run (one with a stop-asking flag) asks about a missing
    // photograph once an open; after the user chose a file for it, the same
    // photograph may be asked about again, and a run of the user's own
    // asks again whatever was answered.
    if (stopAsking != nullptr && !*stopAsking && !retry && !askedPhotographs_.insert(item->GetId()).second &&
        !askAgain)
      return false;
    if (stopAsking != nullptr && *stopAsking) return false;
    // The files looked for, in full: the path as the project gives it, and
    // its name beside the project.
    const std::vector<std::filesystem::path> tried = engine_.GetImageFileCandidates(index);
    std::string path = tried.empty() ? std::string() : tried.front().string();
    // Paths a project stores, shown as a message quotes them.
    std::string named = CVGShownFilePath(path);
    if (tried.size() > 1) named += " (nor " + CVGShownFilePath(tried[1].native()) + ")";
    const MessageAnswer answer =
        AskUser(MessageKind::Question, 35005, 30103,
                stopAsking != nullptr ? MessageButtons::YesNoCancel : MessageButtons::YesNo, {named},
                MessageAnswer::Yes, cause);
    if (answer == MessageAnswer::Cancel) {
      if (stopAsking != nullptr) *stopAsking = true;
      return false;
    }
    if (answer != MessageAnswer::Yes) return false;
    FileRequest request;
    request.type = kFileLocateImage;
    request.titleId = 30103;
    request.startName = path;
    const auto chosen = CZELApp::Prompter().ChooseFiles(request);
    if (!chosen || chosen->empty()) {
      engine_.SetImageRejected(index, true);
      SetModifiedFlag();
      Hint(kHintImageItemChanged, item);
      return false;
    }
    // The chosen file becomes the image's; other missing photographs are
    // looked for beside it. The project keeps its folder.
    engine_.LocateImageFile(index, chosen->front());
    SetModifiedFlag();
    retry = true;
  }
}

void CZELDoc::SetImagesRejected(const std::vector<CZELProjectImage*>& items, bool reject, bool warn) {
  bool otherSize = false;
  bool uncalibrated = false;
  for (CZELProjectImage* item : items) {
    const int index = IndexOf(item);
    if (index < 0) continue;
    if (reject) {
      engine_.SetImageRejected(index, true);
      Hint(kHintImageItemChanged, item);
      continue;
    }
    if (engine_.IsImageRejected(index) && !IsImageSizeConsistent(item)) {
      otherSize = true;
      continue;
    }
    engine_.SetImageRejected(index, false);
    Hint(kHintImageItemChanged, item);
    if (!engine_.IsCameraSolved(index)) uncalibrated = true;
  }
  if (otherSize) CZELApp::ShowInfo(35003, 30101);
  if (warn && uncalibrated) CZELApp::ShowInfo(33011, 30101);
  SetModifiedFlag();
}

void CZELDoc::SetImageUse(const std::vector<CZELProjectImage*>& items, bool geometry, bool texture) {
  for (CZELProjectImage* item : items) {
    const int index = IndexOf(item);
    if (index < 0) continue;
    const CVGString geometryFile = engine_.GetSilhouettePath(index);
    const CVGString textureFile = engine_.GetImagePath(index);
    const bool usedForGeometry = *TextOf(geometryFile) != '\0';
    const bool usedForTexture = *TextOf(textureFile) != '\0';
    if (texture && !usedForTexture && usedForGeometry) engine_.SetImagePath(index, geometryFile);
    if (geometry && !usedForGeometry && usedForTexture) engine_.SetSilhouettePath(index, textureFile);
    if (!texture) engine_.SetImagePath(index, CVGString(""));
    if (!geometry) engine_.SetSilhouettePath(index, CVGString(""));
    Hint(kHintImageItemChanged, item);
  }
  SetModifiedFlag();
}

void CZELDoc::SetImagesTopView(const std::vector<CZELProjectImage*>& items, bool topView) {
  bool uncalibrated = false;
  for (CZELProjectImage* item : items) {
    const int index = IndexOf(item);
    if (index < 0) continue;
    engine_.SetTopView(index, topView);
    Hint(kHintImageItemChanged, item);
    if (!engine_.IsCameraSolved(index)) uncalibrated = true;
  }
  if (!topView && uncalibrated) CZELApp::ShowInfo(35001, 30014);
  SetModifiedFlag();
}

// ---- camera and projection queries

void CZELDoc::GetProjectImageSize(int& width, int& height) { engine_.GetCurrentImageSize(width, height); }

void CZELDoc::GetImageAspectScale(double& xScale, double& yScale, const CZELProjectImage* item) const {
  int width = 0, height = 0;
  if (item != nullptr && item->GetWidth() * item->GetHeight() != 0) {
    width = item->GetDisplayWidth();
    height = item->GetDisplayHeight();
  } else {
    engine_.GetCurrentImageSize(width, height);
  }
  xScale = 1.0;
  yScale = 1.0;
  if (width <= 0 || height <= 0) return;
  if (width >= height)
    yScale = static_cast<double>(height) / width;
  else
    xScale = static_cast<double>(width) / height;
}

CZELProjectImage* CZELDoc::GetReferenceImage() const {
  auto usable = [this](const CZELProjectImage* item) {
    return item != nullptr && item->GetWidth() * item->GetHeight() != 0 &&
           engine_.IsCameraSolved(item->GetImageIndex());
  };
  if (CZELProjectImage* current = GetCurrentImageItem(); usable(current)) return current;
  for (const auto& item : items_)
    if (usable(item.get())) return item.get();
  return nullptr;
}

double CZELDoc::GetFocalLength(const CZELProjectImage* item) const {
  if (item == nullptr) item = GetReferenceImage();
  if (item != nullptr) return item->GetNormalisedFocalLength();
  const double ccd = engine_.GetCcdSize();
  return ccd > 0 ? engine_.GetLensFocalLength() / ccd : 0.0;
}

bool CZELDoc::GetPrincipalPoint(double& x, double& y, const CZELProjectImage* item) const {
  x = 0;
  y = 0;
  if (item == nullptr) item = GetReferenceImage();
  if (item == nullptr) return false;
  int width = item->GetWidth(), height = item->GetHeight();
  if (width * height == 0) engine_.GetCurrentImageSize(width, height);
  if (width <= 0 || height <= 0) return false;
  float centre[3], view[3], yAxis[3], fx = 0, fy = 0, px = 0, py = 0;
  engine_.GetCameraGeometry(item->GetImageIndex(), centre, view, yAxis, fx, fy, px, py);
  x = 2.0 * px / width - 1.0;
  y = 2.0 * py / height - 1.0;
  return true;
}

double CZELDoc::GetFieldOfView(double aspect, const CZELProjectImage* item, bool useItemSize) const {
  double xScale = 1, yScale = 1;
  GetImageAspectScale(xScale, yScale, useItemSize ? item : nullptr);
  const double f = GetFocalLength(item);
  const double vertical = 2.0 * std::atan((yScale / 2.0) / f);
  const double horizontal = 2.0 * std::atan((xScale / 2.0) / (f * aspect));
  return std::max(vertical, horizontal) * 180.0 / 3.1415927;
}

CZELProjectImage* CZELDoc::FindImageForViewDirection(const double direction[3]) const {
  const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                  direction[2] * direction[2]);
  if (length <= 0) return nullptr;
  CZELProjectImage* best = nullptr;
  double bestCosine = std::cos(45.0 * 3.1415927 / 180.0);
  for (const auto& item : items_) {
    double position[3], view[3], up[3];
    if (!item->GetOrientedCamera(position, view, up)) continue;
    const double viewLength = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
    if (viewLength <= 0) continue;
    const double cosine =
        (view[0] * direction[0] + view[1] * direction[1] + view[2] * direction[2]) / (viewLength * length);
    if (cosine > bestCosine) {
      bestCosine = cosine;
      best = item.get();
    }
  }
  return best;
}

CZELProjectImage* CZELDoc::GetModelViewImage() const {
  for (const auto& item : items_)
    if (item.get() == modelViewImage_) return item.get();
  return nullptr;
}

void CZELDoc::SetImageCameraFromView(CZELProjectImage* item, const double position[3], const double target[3],
                                     const double up[3], CFrameworkView* sender) {
  if (IndexOf(item) < 0) return;
  const double direction[3] = {target[0] - position[0], target[1] - position[1], target[2] - position[2]};
  item->SetMergeTransformationFromView(position, direction, up);
  Hint(kHintCamerasMoved, nullptr, sender);
}
