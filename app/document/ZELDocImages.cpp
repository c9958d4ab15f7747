// The project document's photographs beyond the list itself: loading them
// with thumbnails, their pixels and bitmaps, showing one in the workspace,
// and the markers they share.

#include <QApplication>
#include <QCursor>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "app/core/CommandRouter.h"
#include "app/core/ProgressWindow.h"
#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "core/CVGFailureCause.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "imaging/CDIBSection.h"

namespace {

// The workspace marks its current page's command with a check.
bool WorkspaceShowsMarkerPage() {
  CCommandRouter* router = CCommandRouter::Current();
  return router != nullptr && router->Query(40043).checked.value_or(false);
}

constexpr int kMaskPage = 40041;
constexpr int kModelPage = 40042;
constexpr int kMarkerPage = 40043;

}  // namespace

// ---- thumbnails

void CZELDoc::LoadThumbnails(const std::vector<CZELProjectImage*>& items, bool afterOpen) {
  CWaitCursor wait;
  bool cancelled = false;
  // Why the photographs stopped loading for want of memory (empty: they did
  // not); no photograph is asked about or rejected for it.
  std::string memoryFailure;
  std::string otherFailure;
  {
    const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30004, 32002);
    {
      CVGIterativeProgressReporter reporter(static_cast<int>(items.size()), "Loading thumbnails");
      bool stopAsking = afterOpen && openStopAsking_;
      // Read side by side a batch at a time before their turn, from the
      // next photographs (a batch is never longer than this).
      constexpr std::size_t kReadAhead = 64;
      std::size_t prepared = 0;
      for (std::size_t position = 0; position < items.size(); ++position) {
        // The step's update pumps the window, where Cancel may be pressed.
        if (!reporter.NextIteration()) {
          cancelled = true;
          break;
        }
        try {
          if (position >= prepared) {
            std::vector<int> indices;
            const std::size_t end = std::min(items.size(), position + kReadAhead);
            for (std::size_t k = position; k < end; ++k) indices.push_back(IndexOf(items[k]));
            prepared = position + std::max<std::size_t>(engine_.PreparePhotographs(indices, false), 1);
            if (CVGProgressManager::Instance().IsCancelled()) break;
          }
          MakeImageCurrent(items[position], &stopAsking, false, !afterOpen);
        } catch (const std::bad_alloc& e) {
          memoryFailure = CVGFailureCause(
              e, "reading the photograph " + std::string(TextOf(engine_.GetImageFile(IndexOf(items[position])))));
          break;
        } catch (const std::exception& e) {
          // No fault of the file (a thread that could not start): the
          // loading stops, saying why; no photograph is asked about.
          otherFailure = e.what();
          break;
        }
      }
      engine_.DiscardPreparedPhotographs();
      // A Cancel during the last load still counts.
      cancelled = cancelled || CVGProgressManager::Instance().IsCancelled();
    }
    progress->Close();
  }
  if (!memoryFailure.empty()) {
    Trace("loading the photographs stopped: %s", memoryFailure.c_str());
    CZELApp::ShowError(35074, 0, std::nullopt, memoryFailure);
    return;
  }
  if (!otherFailure.empty()) {
    Trace("loading the photographs stopped: %s", otherFailure.c_str());
    CZELApp::ShowError(35062, 0, std::nullopt, otherFailure);
    return;
  }
  if (!cancelled && !engine_.HasModel() && !items.empty()) RecalculateCamerasFromMarkers(items.front(), -2);
}

int CZELDoc::LoadMissingThumbnails(const std::vector<CZELProjectImage*>& items, bool afterOpen) {
  std::vector<CZELProjectImage*> missing;
  for (CZELProjectImage* item : items)
    if (item->GetWidth() * item->GetHeight() == 0) missing.push_back(item);
  if (!missing.empty()) LoadThumbnails(missing, afterOpen);
  return static_cast<int>(missing.size());
}

void CZELDoc::RecalculateCamerasFromMarkers(CZELProjectImage* item, int filter) {
  if (IndexOf(item) < 0) return;
  item->UpdateCamerasFromMarkers(filter);
}

void CZELDoc::UpdateCamerasFromMarkers(CZELProjectImage* item, int n) {
  CheckGuiThread("UpdateCamerasFromMarkers");
  if (IndexOf(item) < 0) return;
  if (!model_) {
    CZELProjectImageOwner::UpdateCamerasFromMarkers(item, n);
    return;
  }
  // The cameras and camera settings go back whole when the solve fails or
  // is cancelled part way.
  std::optional<CZELModel::Change> change;
  CStepOutcome outcome;
  const double ccd = engine_.GetCcdSize(), focal = engine_.GetLensFocalLength();
  const bool userIntrinsics = engine_.GetUsingUserIntrinsics();
  try {
    change.emplace(*model_, false);
    const int index = IndexOf(item);
    outcome = SolveCamerasWithSettingsRetry(engine_, [&] {
      CWaitCursor wait;
      const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30036, 0);
      const bool moved = engineSteps_.updateCamerasFromMarkers(engine_, index, n);
      progress->Close();
      return moved;
    });
  } catch (const std::exception& e) {
    Trace("the marker solve could not start: %s", e.what());
    const std::string cause = CVGFailureCause(e, "the cameras");
    outcome = StepFailure(35062, cause);
  }
  if (outcome.IsFailed() && outcome.messageId != 0 && outcome.failure == outcome.cause)
    outcome.failure = MessageText(35062, {}, outcome.cause);
  const bool moved = outcome.IsDone() && outcome.changed;
  // The solve after photographs were loaded (-2) works out again what the
  // markers already say, and changes nothing of the user's: only camera
  // settings given for it mark the project.
  if (n == -2 && outcome.IsDone())
    outcome.changed = engine_.GetCcdSize() != ccd || engine_.GetLensFocalLength() != focal ||
                      engine_.GetUsingUserIntrinsics() != userIntrinsics;
  outcome = SettleStep(std::move(outcome), change ? &*change : nullptr, 35062);
  if (moved && outcome.IsDone()) Hint(kHintCamerasRecalculated);
  if (!outcome.IsDone()) Hint(kHintCamerasMoved);
}

// ---- pixels

bool CZELDoc::LoadImagePixels(const std::filesystem::path& path, unsigned char*& pixels, int& width, int& height) {
  try {
    engine_.GetImageSize(path.string().c_str(), &pixels, &width, &height);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CZELDoc::ReleaseImagePixels() { engine_.GetImageSize(nullptr, nullptr, nullptr, nullptr); }

bool CZELDoc::GetImageAsDIB(const CZELProjectImage* item, CDIBSection& dib) {
  const int index = IndexOf(item);
  if (index < 0) return false;
  try {
    engine_.DrawModelSilhouette(index, dib);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- the workspace

void CZELDoc::ShowImageInWorkspace(CZELProjectImage* item, int page) {
  if (item != nullptr && IndexOf(item) < 0) return;
  if (page != kMaskPage && page != kModelPage && page != kMarkerPage) {
    if (engine_.HasModel() && item != nullptr && engine_.IsTopView(item->GetImageIndex()))
      page = kModelPage;
    else
      page = WorkspaceShowsMarkerPage() ? kMarkerPage : kMaskPage;
  }
  switch (page) {
    case kMaskPage:
      if (busyState_ == kBusyMasking) return;
      SendCommand(kMaskPage);
      if (item != nullptr && MakeImageCurrent(item, nullptr, false)) Hint(kHintShowForMasking, item);
      return;
    case kMarkerPage:
      if (busyState_ == kBusyMasking) return;
      SendCommand(kMarkerPage);
      Hint(kHintShowForMasking, item);
      return;
    default:
      SendCommand(kModelPage);
      if (alignmentImageShower_) {
        const auto shower = alignmentImageShower_;
        shower(nullptr);
        if (item != nullptr && MakeImageCurrent(item, nullptr, false)) {
          Hint(kHintShowInAlignment, item);
          shower(item);
        }
        return;
      }
      // Nothing to match without a photograph.
      if (item == nullptr) return;
      if (engine_.IsCameraSolved(item->GetImageIndex()))
        Hint(kHintViewFromImage, item);
      else
        CZELApp::ShowError(35024);
      return;
  }
}

// ---- markers

bool CZELDoc::HasMarkerSets() {
  int count = 0;
  ZELFloatVector3* positions = nullptr;
  ZELFloatVector3* normals = nullptr;
  ZEL::RGBPixel* colours = nullptr;
  return GetMarkerSets(count, positions, normals, colours);
}

bool CZELDoc::GetMarkerSets(int& count, ZELFloatVector3*& positions, ZELFloatVector3*& normals,
                            ZEL::RGBPixel*& colours) {
  engine_.GetPointCloud(count, positions, normals, colours);
  return count > 0;
}

namespace {

// Marker id's position in image i; false when the image lacks it.
bool FindMarker(const ZEL& engine, int i, int id, float& x, float& y) {
  const ZELFloatVector2* positions = nullptr;
  const int* ids = nullptr;
  int count = 0;
  engine.GetMarkers(i, positions, ids, count);
  for (int k = 0; k < count; ++k) {
    if (ids[k] != id) continue;
    x = positions[k].x;
    y = positions[k].y;
    return true;
  }
  return false;
}

}  // namespace

bool CZELDoc::MergeMarkers(int a, int b) {
  if (a == -1 || b == -1) return false;
  float x = 0, y = 0;
  const int images = engine_.GetImageCount();
  for (int i = 0; i < images; ++i)
    if (FindMarker(engine_, i, a, x, y) && FindMarker(engine_, i, b, x, y)) return false;
  if (AskUser(MessageKind::Question, 33020, 33021, MessageButtons::YesNo, {std::to_string(a), std::to_string(b)}) !=
      MessageAnswer::Yes)
    return false;

  // Through the items, so that the merge is recorded with the click that
  // asked for it and undoes in one step.
  const int kept = std::min(a, b);
  const int merged = std::max(a, b);
  for (const auto& item : items_) {
    if (item->GetWidth() * item->GetHeight() == 0) {
      // No size yet to convert a display position with: moved in place.
      const int i = item->GetImageIndex();
      if (!FindMarker(engine_, i, merged, x, y)) continue;
      engine_.DeleteMarker(i, merged);
      engine_.SetMarker(i, x, y, kept);
      continue;
    }
    if (!item->FindMarker(merged, x, y)) continue;
    item->DeleteMarker(merged);
    item->SetMarker(x, y, kept);
  }
  SetModifiedFlag();
  if (!items_.empty()) RecalculateCamerasFromMarkers(items_.front().get(), -1);
  return true;
}
