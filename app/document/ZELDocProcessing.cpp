// The project document's processing operations: cameras from the mat,
// masks, surface, optimisation, decimation and texture, the merge of top
// views, painting photographs and edited views into the texture, and the
// camera settings.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/DIBSectionDrawing.h"
#include "app/core/ProgressWindow.h"
#include "app/core/Prompter.h"
#include "app/core/StringTable.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGFailureCause.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZELSettings.h"

CStepOutcome StepFailure(int messageId, std::string cause) {
  std::string text = messageId != 0 ? MessageText(messageId, {}, cause) : cause;
  return CStepOutcome::Failed(messageId, std::move(cause), std::move(text));
}

CStepOutcome StepOutcomeOf(const CWorkerOutcome& outcome) {
  if (outcome.ok) return outcome.kept.empty() ? CStepOutcome::Done() : CStepOutcome::Kept(outcome.kept);
  if (outcome.cancelled) return CStepOutcome::Cancelled();
  return StepFailure(outcome.messageId, outcome.cause);
}

CStepOutcome CZELDoc::SettleStep(CStepOutcome outcome, CZELModel::Change* change, int failureMessage) {
  CheckGuiThread("SettleStep");
  if (outcome.IsDone()) {
    try {
      if (change != nullptr) change->Done();
    } catch (const std::exception& e) {
      // The step's work cannot join the history (no memory for its entry):
      // it is put back below as a failure's.
      Trace("the step's work could not be kept: %s", e.what());
      const std::string cause = CVGFailureCause(e);
      outcome = StepFailure(failureMessage, cause);
    }
  }
  if (outcome.IsDone()) {
    if (outcome.changed) SetModifiedFlag();
    if (outcome.IsKept()) CZELApp::SetStatusWords(outcome.kept);
    return outcome;
  }
  if (change != nullptr) change->RollBack();
  // The cameras or masks a cancelled or failed step found stay, each its
  // photograph's own: the project is marked for them.
  if (outcome.photographsKept > 0) SetModifiedFlag();
  if (outcome.IsFailed() && outcome.messageId != 0)
    CZELApp::ShowError(outcome.messageId, 0, std::nullopt, outcome.cause);
  return outcome;
}

namespace {

// Why a lens calibration gave nothing: one line for each photograph tried
// with what failed for it, then the run's own failure when no photograph's
// line tells it.
std::string LensCalibrationFailure(const std::vector<ZELCalibrationData::PhotographOutcome>& outcomes,
                                   const std::string& runFailure) {
  std::string text;
  bool told = runFailure.empty() || runFailure == "failed to find grid";
  for (const ZELCalibrationData::PhotographOutcome& outcome : outcomes) {
    text += std::string(TextOf(outcome.path)) + ": " + (outcome.failure.empty() ? "grid found" : outcome.failure) +
            "\n";
    told = told || outcome.failure.find(runFailure) != std::string::npos;
  }
  if (!told) text += runFailure + "\n";
  if (!text.empty()) text.pop_back();
  return text;
}

// Why a step failed for want of memory: what the memory was for, in the
// photograph of image index.
std::string PhotographMemoryCause(const std::bad_alloc& failure, const std::string& memoryFor, const ZEL& engine,
                                  int index) {
  return CVGFailureCause(failure, memoryFor + " " + TextOf(engine.GetImageFile(index)));
}

// A refusal whose words are the whole message, under the title titleId.
void ShowRefusal(int titleId, const std::string& refusal) {
  MessageRequest request;
  request.kind = MessageKind::Error;
  request.titleId = titleId;
  request.text = refusal;
  request.cause = refusal;
  request.title = LoadString(titleId);
  request.owner = CZELApp::GetMainWindow();
  CZELApp::Prompter().Message(request);
}

// The picture pasted: from data, or from the clipboard when there is none;
// null when there is no picture.
QImage PastedPicture(const QMimeData* data) {
  if (data != nullptr) return data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
  if (QClipboard* clipboard = QGuiApplication::clipboard()) return clipboard->image();
  return QImage();
}

// The picture as a 24-bit bitmap in the row order of the copied view (bottom
// row first). std::bad_alloc when there is no memory for it.
void PastedBitmap(const QImage& image, CDIBSection& out) {
  // Any other layout goes to three bytes a pixel first; the toolkit gives a
  // null image when it cannot allocate the copy.
  const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
  if (bgr.isNull()) throw std::bad_alloc();
  out.Create(bgr.width(), bgr.height(), 24);
  const int height = bgr.height();
  for (int y = 0; y < height; ++y)
    std::memcpy(out.Bits() + static_cast<std::ptrdiff_t>(height - 1 - y) * out.Stride(), bgr.constScanLine(y),
                static_cast<std::size_t>(bgr.width()) * 3);
}

// What a painting or a paste was making, for a want of memory.
constexpr const char* kPaintingFor = "painting the photograph into the texture";
constexpr const char* kPasteFor = "pasting the edited view into the texture";

// The cause line of a painting or paste whose step could not begin: memory
// ran out keeping the model, or its history entry could not be written.
std::string StepStartFailureCause(const std::exception& failure, const std::string& memoryFor) {
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return CVGFailureCause(failure, memoryFor);
  return std::string("the history entry could not be written: ") + failure.what();
}

}  // namespace

// ---- cameras

bool CZELDoc::CalculateCameras(const std::vector<CZELProjectImage*>& items) {
  CheckGuiThread("CalculateCameras");
  bool cancelled = false;
  // Why the step failed for want of memory (empty: it did not). A want of
  // memory is no verdict on a photograph: none is marked for it.
  std::string memoryFailure;
  // A setting the mat search refused (the lens, the mat's thickness): the
  // step is refused, naming it; no photograph is marked without the mat.
  std::string refusal;
  // Why a photograph could not be read, when it was no fault of its file.
  std::string otherFailure;
  // Photographs whose camera the step found: each keeps it, whatever ends
  // the step.
  int found = 0;
  {
    CWaitCursor wait;
    const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30005, 32003);
    {
      CVGIterativeProgressReporter reporter(static_cast<int>(items.size()), "Calculating cameras");
      bool matSearch = true;
      bool stopAsking = false;
      // The photographs are read and located side by side a batch at a time
      // before their turn; every question, message and result then comes in
      // their order here.
      std::size_t prepared = 0;
      for (std::size_t position = 0; position < items.size(); ++position) {
        CZELProjectImage* item = items[position];
        if (!reporter.NextIteration()) {
          cancelled = true;
          break;
        }
        const int index = IndexOf(item);
        if (index < 0 || engine_.IsCameraSolved(index)) continue;
        if (firstBatch_) {
          const CVGString file = engine_.GetStoredImagePath(index);
          bool subsampled = false;
          try {
            subsampled = engine_.WouldSubsampleImage(file);
          } catch (const std::exception&) {
          }
          if (subsampled && !AskYesNo(30538, 0)) engine_.SetUseSubsampledImages(false);
          firstBatch_ = false;
        }
        if (position >= prepared) {
          std::vector<int> indices;
          for (std::size_t k = position; k < items.size(); ++k) {
            const int i = IndexOf(items[k]);
            indices.push_back(i >= 0 && !engine_.IsCameraSolved(i) ? i : -1);
          }
          try {
            prepared = position + std::max<std::size_t>(engine_.PreparePhotographs(indices, matSearch), 1);
          } catch (const std::bad_alloc& e) {
            memoryFailure = PhotographMemoryCause(e, "reading the photograph", engine_, index);
            break;
          }
          // A cancel while they are read leaves the batch as it was.
          if (CVGProgressManager::Instance().IsCancelled()) {
            cancelled = true;
            break;
          }
        }
        CVGIntervalProgressReporter sub("");
        sub.NextInterval(50);
        bool current = false;
        try {
          current = MakeImageCurrent(item, &stopAsking, true);
        } catch (const std::bad_alloc& e) {
          memoryFailure = PhotographMemoryCause(e, "reading the photograph", engine_, index);
          break;
        } catch (const std::exception& e) {
          // No fault of the file (a thread that could not start, say): the
          // step fails with it, and no photograph is asked about or marked.
          otherFailure = e.what();
          break;
        }
        if (!current) continue;
        sub.NextInterval(100);
        if (matSearch) {
          try {
            engine_.CalculateCameraLocation();
            item->EstimateOrientation();
            ++found;
          } catch (const std::bad_alloc& e) {
            memoryFailure = PhotographMemoryCause(e, "the mat search in", engine_, index);
            break;
          } catch (const ZELSettingRefusal& e) {
            refusal = e.what();
            break;
          } catch (const std::exception& e) {
            Trace("no mat in image %d: %s", index, e.what());
            engine_.SetMatImage(index, false);
            if (!AskYesNo(35006, 30005)) matSearch = false;
            SetModifiedFlag();
          }
        } else {
          engine_.SetMatImage(index, false);
        }
        Hint(kHintImageItemChanged, item);
      }
      engine_.DiscardPreparedPhotographs();
      cancelled = cancelled || CVGProgressManager::Instance().IsCancelled();
    }
    UpdateImageOrder();
    progress->Close();
  }
  CStepOutcome outcome = cancelled ? CStepOutcome::Cancelled() : CStepOutcome::Done();
  if (!memoryFailure.empty()) {
    Trace("calculating cameras failed: %s", memoryFailure.c_str());
    outcome = StepFailure(35074, memoryFailure);
  }
  if (!otherFailure.empty()) {
    Trace("calculating cameras failed: %s", otherFailure.c_str());
    outcome = StepFailure(35062, otherFailure);
  }
  if (!refusal.empty()) {
    Trace("calculating cameras was refused: %s", refusal.c_str());
    ShowRefusal(30005, refusal);
    outcome = CStepOutcome::Failed(refusal);
  }
  // A step that did not end well keeps the cameras it found, each its
  // photograph's own.
  if (!outcome.IsDone()) outcome.photographsKept = found;
  outcome = SettleStep(std::move(outcome));
  EndStep(outcome);
  return outcome.IsDone();
}

void CZELDoc::OnUnifyCameras() { UnifyCameras(); }

bool CZELDoc::UnifyCameras() {
  CheckGuiThread("OnUnifyCameras");
  CWaitCursor wait;
  CStatusTextScope status(30008);
  if (engine_.GetCamerasRecalculated()) return true;
  bool cancelled = false;
  std::vector<CZELProjectImage*> unloaded;
  for (const auto& item : items_)
    if (!engine_.IsImageRejected(item->GetImageIndex()) && item->GetWidth() * item->GetHeight() == 0)
      unloaded.push_back(item.get());
  if (!unloaded.empty()) {
    const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30004, 32005);
    {
      CVGIterativeProgressReporter reporter(static_cast<int>(unloaded.size()), "Loading images");
      bool stopAsking = false;
      for (CZELProjectImage* item : unloaded) {
        if (!reporter.NextIteration()) {
          cancelled = true;
          break;
        }
        // Texturing uses loaded photographs only: one that fails to load is
        // rejected. A cancel while they load is no verdict on any: it
        // cancels the recalculation, and rejects nothing.
        try {
          if (MakeImageCurrent(item, &stopAsking, false)) continue;
        } catch (const std::bad_alloc& e) {
          // No verdict on the photograph either: the step that asked for
          // the cameras fails, naming memory and the photograph.
          throw CVGException(PhotographMemoryCause(e, "reading the photograph", engine_, item->GetImageIndex()));
        }
        if (CVGProgressManager::Instance().IsCancelled()) {
          cancelled = true;
          break;
        }
        engine_.SetImageRejected(item->GetImageIndex(), true);
        Hint(kHintImageItemChanged, item);
        SetModifiedFlag();
      }
    }
    progress->Close();
  }
  if (cancelled) return false;
  try {
    engine_.RecalculateCameras();
    SetModifiedFlag();
  } catch (const std::exception& e) {
    Trace("ignoring failure to recalculate cameras: %s", e.what());
  }
  return true;
}

// ---- masks

bool CZELDoc::AutoMaskImages(const std::vector<CZELProjectImage*>& items, float threshold, bool normalise,
                             bool remask) {
  return AutoMaskImagesStep(items, threshold, normalise, remask).IsDone();
}

CStepOutcome CZELDoc::AutoMaskImagesStep(const std::vector<CZELProjectImage*>& items, float threshold, bool normalise,
                                         bool remask) {
  CheckGuiThread("AutoMaskImages");
  ChangeEngineSetting(&ZEL::GetBackgroundThreshold, &ZEL::SetBackgroundThreshold, threshold);
  ChangeEngineSetting(&ZEL::GetColourNormalisation, &ZEL::SetColourNormalisation, normalise);
  int made = 0;
  CStepOutcome outcome;
  try {
    outcome = ProcessMasks(items, true, remask, &made) ? CStepOutcome::Done() : CStepOutcome::Cancelled();
  } catch (const std::exception& e) {
    // The page shows the failure's words (memory and the photograph, or the
    // setting refused with its range).
    Trace("the mask step failed: %s", e.what());
    outcome = CStepOutcome::Failed(e.what());
  }
  // Each photograph keeps the mask made for it, whatever ends the step; a
  // step that made none changed nothing.
  if (outcome.IsDone())
    outcome.changed = made > 0;
  else
    outcome.photographsKept = made;
  return SettleStep(std::move(outcome));
}

void CZELDoc::UnmaskImages(const std::vector<CZELProjectImage*>& items) {
  CheckGuiThread("UnmaskImages");
  int cleared = 0;
  CStepOutcome outcome;
  {
    CWaitCursor wait;
    const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30007, 32000);
    try {
      outcome = ProcessMasks(items, false, true, &cleared) ? CStepOutcome::Done() : CStepOutcome::Cancelled();
    } catch (const std::exception& e) {
      Trace("clearing the masks failed: %s", e.what());
      const std::string cause = CVGFailureCause(e, "clearing the masks");
      outcome = StepFailure(35062, cause);
    }
    progress->Close();
  }
  // Like the mask step: each photograph whose mask was cleared keeps it so.
  if (outcome.IsDone())
    outcome.changed = cleared > 0;
  else
    outcome.photographsKept = cleared;
  SettleStep(std::move(outcome));
}

bool CZELDoc::ProcessMasks(const std::vector<CZELProjectImage*>& items, bool mask, bool remask, int* made) {
  CheckGuiThread("ProcessMasks");
  CVGIterativeProgressReporter reporter(static_cast<int>(items.size()), "Masking images");
  bool stopAsking = false;
  // The index of a photograph this pass masks or clears, else -1. Those that
  // get a mask made (toMask) are loaded and masked side by side a batch at a
  // time before their turn; each is shown and takes its mask here in order.
  const auto handled = [&](CZELProjectImage* item) {
    const int index = IndexOf(item);
    if (index < 0 || engine_.IsImageRejected(index)) return -1;
    const bool masked = engine_.HasMask(index);
    return (!masked && mask) || (masked && remask) ? index : -1;
  };
  const auto toMask = [&](CZELProjectImage* item) {
    const int index = handled(item);
    return index >= 0 && mask && engine_.IsCameraSolved(index) ? index : -1;
  };
  // A want of memory rejects no photograph: the step fails.
  const auto outOfMemory = [&](const std::bad_alloc& e, const char* doing, int index) {
    engine_.DiscardPreparedPhotographs();
    const std::string cause = PhotographMemoryCause(e, doing, engine_, index);
    Trace("masking failed: %s", cause.c_str());
    return CVGException(MessageText(35074, {}, cause));
  };
  std::size_t prepared = 0;
  bool finished = true;
  for (std::size_t position = 0; position < items.size(); ++position) {
    CZELProjectImage* item = items[position];
    if (!reporter.NextIteration()) {
      finished = false;
      break;
    }
    const int index = handled(item);
    if (index < 0) continue;
    if (mask && position >= prepared) {
      std::vector<int> indices;
      for (std::size_t k = position; k < items.size(); ++k) indices.push_back(toMask(items[k]));
      try {
        prepared = position + std::max<std::size_t>(engine_.PrepareMasks(indices), 1);
      } catch (const std::bad_alloc& e) {
        throw outOfMemory(e, "reading the photograph", index);
      }
      if (CVGProgressManager::Instance().IsCancelled()) {
        finished = false;
        break;
      }
    }
    CVGIntervalProgressReporter sub("");
    sub.NextInterval(40);
    const char* doing = "reading the photograph";
    try {
      if (MakeImageCurrent(item, &stopAsking, false) && !engine_.IsImageRejected(index)) {
        ShowImageInWorkspace(item, 40041);
        sub.NextInterval(100);
        doing = "the mask of";
        item->ResetMask(remask, mask);
        if (made != nullptr) ++*made;
      }
    } catch (const std::bad_alloc& e) {
      throw outOfMemory(e, doing, index);
    } catch (const ZELSettingRefusal&) {
      // A setting the masker refuses refuses the step: no photograph is
      // rejected for it.
      engine_.DiscardPreparedPhotographs();
      throw;
    }
    if (CVGProgressManager::Instance().IsCancelled()) {
      finished = false;
      break;
    }
  }
  engine_.DiscardPreparedPhotographs();
  return finished;
}

bool CZELDoc::CleanMasks(const std::vector<CZELProjectImage*>& items) {
  CheckGuiThread("CleanMasks");
  CWaitCursor wait;
  const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30022, 32000);
  bool finished = true;
  {
    CVGIterativeProgressReporter reporter(static_cast<int>(items.size()), "Cleaning masks");
    bool stopAsking = false;
    for (CZELProjectImage* item : items) {
      if (!reporter.NextIteration()) {
        finished = false;
        break;
      }
      const int index = IndexOf(item);
      if (index < 0 || engine_.IsImageRejected(index)) continue;
      if (MakeImageCurrent(item, &stopAsking, false)) item->CleanMaskWithModel();
    }
  }
  progress->Close();
  return finished && !CVGProgressManager::Instance().IsCancelled();
}

// ---- surface, optimisation and decimation

bool CZELDoc::GenerateSurface(double decimationThreshold, int maxTriangles, float maxSurfaceError) {
  return GenerateSurfaceStep(decimationThreshold, maxTriangles, maxSurfaceError).IsDone();
}

CStepOutcome CZELDoc::GenerateSurfaceStep(double decimationThreshold, int maxTriangles, float maxSurfaceError) {
  CheckGuiThread("GenerateSurface");
  ChangeEngineSetting(&ZEL::GetDecimationThreshold, &ZEL::SetDecimationThreshold, decimationThreshold);
  ChangeEngineSetting(&ZEL::GetMaxTriangles, &ZEL::SetMaxTriangles, maxTriangles);
  ChangeEngineSetting(&ZEL::GetMaxSurfaceError, &ZEL::SetMaxSurfaceError, maxSurfaceError);
  if (!model_) return CStepOutcome::Failed();
  CStepOutcome outcome = model_->GenerateSurfaceStep();
  if (!outcome.IsDone()) return outcome;
  SendCommand(40042);
  UpdateImageOrder();
  return outcome;
}

CWorkerOutcome CZELDoc::OptimiseMeshWork(int qualityLevel, int maxImages, bool regenerate, bool constrainInside) {
  // The worker's half: engine work only.
  try {
    ZELModelStep step(engine_, engine_.HasModel());
    optimising_.store(true);
    ZELStageEnd end = ZELStageEnd::Finished;
    try {
      end = engineSteps_.optimiseMesh(engine_, qualityLevel, maxImages, regenerate, constrainInside);
      // Stopped before it stored a mesh: the step goes back whole, with no
      // history entry, and nothing of it is taken over.
      if (end == ZELStageEnd::Cancelled) {
        optimising_.store(false);
        return CWorkerOutcome::Cancelled();
      }
      // The result is taken over here unless the GUI side has taken it.
      if (optimising_.exchange(false)) engineSteps_.takeOverOptimiser(engine_);
    } catch (...) {
      // A failed optimisation goes back whole: nothing of it is taken over.
      optimising_.store(false);
      throw;
    }
    step.Commit();
    if (end == ZELStageEnd::Kept) return CWorkerOutcome::Kept("Optimized surface kept as it was when stopped");
    return {true, 0};
  } catch (const std::exception& e) {
    Trace("caught unknown exception in OptimiseMesh: %s", e.what());
    return {false, 35092, CVGFailureCause(e, "the optimisation", "a smaller maximum number of images")};
  } catch (...) {
    Trace("caught unknown exception in OptimiseMesh");
  }
  return {false, 35092, "an unknown error"};
}

bool CZELDoc::OptimiseMeshFinished(const CWorkerOutcome& outcome) { return OptimiseMeshFinishedStep(outcome).IsDone(); }

CStepOutcome CZELDoc::OptimiseMeshFinishedStep(const CWorkerOutcome& outcome) {
  CheckGuiThread("OptimiseMeshFinished");
  // The worker committed or put back its engine work. A failure says
  // "Failed to optimize the surface" and why; the wizard's failed step ends
  // a run (the steps queued after it would work on a surface that was not
  // optimised).
  if (!outcome.ok && model_) model_->ShowModelAsItWas();
  return SettleStep(StepOutcomeOf(outcome));
}

void CZELDoc::SetupDecimation() {
  CheckGuiThread("SetupDecimation");
  if (busyState_ != kBusyIdle || optimising_.load()) return;
  const int previous = busyState_;
  busyState_ = kBusyWizard;
  {
    CWaitCursor wait;
    const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30011, 0);
    try {
      engine_.SetupDecimation();
      if (!CVGProgressManager::Instance().IsCancelled() && model_) {
        model_->RefreshModel();
        // The model is shown at the stored display count (none stored:
        // as it is).
        if (model_->HasDecimation() && engine_.GetInitTriangles() > 0)
          model_->SetTargetTriangles(static_cast<unsigned>(engine_.GetInitTriangles()));
      }
    } catch (const std::exception& e) {
      Trace("setting up decimation failed: %s", e.what());
    }
    progress->Close();
  }
  busyState_ = previous;
}

// ---- texture

void CZELDoc::GenerateTextureBegin(int mapSize, bool boosting, bool toneCorrection) {
  CheckGuiThread("GenerateTextureBegin");
  ChangeEngineSetting(&ZEL::GetTextureMapSize, &ZEL::SetTextureMapSize, mapSize);
  ChangeEngineSetting(&ZEL::GetTextureBoosting, &ZEL::SetTextureBoosting, boosting);
  ChangeEngineSetting(&ZEL::GetToneCorrectTexture, &ZEL::SetToneCorrectTexture, toneCorrection);
}

CWorkerOutcome CZELDoc::GenerateTextureWork() {
  if (!model_) return {false, 35009};
  return model_->GenerateTextureWork();
}

bool CZELDoc::GenerateTextureFinished(const CWorkerOutcome& outcome) {
  return GenerateTextureFinishedStep(outcome).IsDone();
}

CStepOutcome CZELDoc::GenerateTextureFinishedStep(const CWorkerOutcome& outcome) {
  CheckGuiThread("GenerateTextureFinished");
  if (!model_) return SettleStep(CStepOutcome::Failed());
  CStepOutcome settled = model_->GenerateTextureFinished(outcome);
  if (settled.IsDone()) copiedViewSet_ = false;
  return settled;
}

// ---- the merge of top views

std::vector<CZELProjectImage*> CZELDoc::MergeImagesBegin(CZELProjectImage* keep) {
  CheckGuiThread("MergeImagesBegin");
  std::vector<CZELProjectImage*> rejected;
  for (const auto& item : items_) {
    const int i = item->GetImageIndex();
    if (!engine_.IsTopView(i)) continue;
    if (item.get() != keep || !engine_.HasMask(i)) rejected.push_back(item.get());
  }
  for (CZELProjectImage* item : rejected) {
    engine_.SetImageRejected(item->GetImageIndex(), true);
    Hint(kHintImageItemChanged, item);
  }
  return rejected;
}

CWorkerOutcome CZELDoc::MergeImagesWork(float areaWeighting) {
  try {
    // The alignment changes the project whole or not at all: what it
    // changed on its way goes back when it fails.
    ZELModelStep step(engine_, false);
    engine_.SetNegAreaWeighting(areaWeighting);
    engineSteps_.mergeAll(engine_);
    // A stopped alignment is cancelled: the views go back to where they
    // were before it.
    if (CVGProgressManager::Instance().IsCancelled()) return CWorkerOutcome::Cancelled();
    step.Commit();
    return {true, 0};
  } catch (const std::exception& e) {
    Trace("Caught %s", e.what());
    return {false, 35029, CVGFailureCause(e, "the alignment")};
  } catch (...) {
    Trace("Caught unknown exception");
  }
  return {false, 35029};
}

CStepOutcome CZELDoc::MergeImagesFinished(const CWorkerOutcome& outcome,
                                          const std::vector<CZELProjectImage*>& rejected) {
  CheckGuiThread("MergeImagesFinished");
  CStepOutcome settled = SettleStep(StepOutcomeOf(outcome));
  for (CZELProjectImage* item : rejected) {
    const int index = IndexOf(item);
    if (index < 0) continue;
    engine_.SetImageRejected(index, false);
    Hint(kHintImageItemChanged, item);
  }
  return settled;
}

void CZELDoc::RealignImages(CZELProjectImage* item) {
  CheckGuiThread("RealignImages");
  std::vector<CZELProjectImage*> listed;
  if (item != nullptr && IndexOf(item) < 0) return;
  if (!model_) return;
  // The cameras, masks and flags it changes go back whole when it fails.
  std::optional<CZELModel::Change> change;
  CStepOutcome outcome;
  try {
    change.emplace(*model_, false);
    if (item != nullptr) {
      const int index = IndexOf(item);
      engineSteps_.applyAlignmentTransform(engine_, index);
      if (!engine_.HasMask(index)) CleanMasks({item});
      listed.push_back(item);
    } else {
      for (const auto& other : items_)
        if (engine_.IsTopView(other->GetImageIndex())) listed.push_back(other.get());
      engineSteps_.applyAlignmentTransform(engine_, -1);
    }
    for (CZELProjectImage* other : listed) other->EstimateOrientation();
  } catch (const std::exception& e) {
    Trace("realigning the photographs failed: %s", e.what());
    const std::string cause = CVGFailureCause(e, "the alignment");
    outcome = StepFailure(35062, cause);
  }
  outcome = SettleStep(std::move(outcome), change ? &*change : nullptr, 35062);
  if (outcome.IsDone()) {
    for (CZELProjectImage* other : listed) Hint(kHintImageItemChanged, other);
  } else {
    for (const auto& other : items_) Hint(kHintImageItemChanged, other.get());
  }
  UpdateImageOrder();
  Hint(kHintCamerasMoved);
}

// ---- painting into the texture

void CZELDoc::DropView(CZELProjectImage* item) {
  CheckGuiThread("DropView");
  const int index = IndexOf(item);
  if (index < 0) return;
  if (!engine_.IsCameraSolved(index)) {
    CZELApp::ShowError(35033);
    return;
  }
  if (!item->IsUsedForTexture()) {
    CZELApp::ShowError(35032);
    return;
  }
  CWaitCursor wait;
  CStatusTextScope status(30024);
  if (!model_) return;
  // The painting is a step of its own: one that fails leaves the model and
  // its texture as they were, without a history entry.
  std::optional<CZELModel::Change> change;
  try {
    change.emplace(*model_, true);
  } catch (const std::exception& e) {
    Trace("no undo point before painting: %s", e.what());
  }
  try {
    if (!change) change.emplace(*model_, false);
  } catch (const std::exception& e) {
    Trace("painting cannot start: %s", e.what());
    CZELApp::ShowError(35025, 0, std::nullopt, CVGFailureCause(e, kPaintingFor));
    return;
  }
  if (engine_.IsTextured()) {
    CStepOutcome outcome;
    try {
      engine_.MergeViewIntoTexture(index);
    } catch (const std::exception& e) {
      Trace("painting photograph %d into the texture failed: %s", index, e.what());
      const std::string cause = CVGFailureCause(e, kPaintingFor);
      outcome = StepFailure(35025, cause);
    }
    SettleStep(std::move(outcome), &*change, 35025);
    Hint(kHintTextureChanged, model_.get());
    return;
  }
  // The texture from this photograph alone, at the map size of the texture
  // step.
  const int mapSize = engine_.GetTextureMapSize();
  std::vector<bool> wasRejected;
  const int count = engine_.GetImageCount();
  for (int i = 0; i < count; ++i) {
    wasRejected.push_back(engine_.IsImageRejected(i));
    engine_.SetImageRejected(i, i != index);
  }
  CStepOutcome outcome;
  try {
    if (engineSteps_.generateTexture(engine_)) {
      for (int i = 0; i < count; ++i) engine_.SetImageRejected(i, wasRejected[static_cast<std::size_t>(i)]);
    } else {
      // Stopped before a texture was made (the program is ending): the
      // rejections and the model go back, and nothing is said.
      Trace("painting photograph %d into a new texture was cancelled", index);
      outcome = CStepOutcome::Cancelled();
    }
  } catch (const std::exception& e) {
    Trace("Caught exception %s while creating texture in DropView()", e.what());
    // The rejections go back with the rest.
    const std::string cause = CVGFailureCause(
        e, "a texture map of " + std::to_string(mapSize) + " by " + std::to_string(mapSize) + " texels",
        "a smaller texture map size");
    outcome = StepFailure(35025, cause);
  }
  SettleStep(std::move(outcome), &*change, 35025);
  model_->RefreshModel();
  Hint(kHintModelReframe, model_.get());
}

void CZELDoc::CopyViewForTextureEditing(int width, int height, const double eye[3], const double direction[3],
                                        const double up[3], int viewWidth, int viewHeight, CVGRenderer* context) {
  CheckGuiThread("CopyViewForTextureEditing");
  if (!engine_.IsTextured()) return;
  CWaitCursor wait;
  double from[3] = {eye[0], eye[1], eye[2]};
  double along[3] = {direction[0], direction[1], direction[2]};
  double upward[3] = {up[0], up[1], up[2]};
  double shiftX = 0, shiftY = 0;
  const double viewAspect = viewHeight > 0 ? static_cast<double>(viewWidth) / viewHeight : 1.0;
  CZELProjectImage* shown = GetModelViewImage();
  double fieldOfView = GetFieldOfView(viewAspect, shown, false);
  double position[3], view[3], imageUp[3];
  if (shown != nullptr && shown->GetOrientedCamera(position, view, imageUp)) {
    const auto dot = [](const double a[3], const double b[3]) {
      const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
      return la > 0 && lb > 0 ? (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb) : 0.0;
    };
    const double dx = position[0] - eye[0], dy = position[1] - eye[1], dz = position[2] - eye[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < 0.00001 && dot(view, direction) >= 0.99 && dot(imageUp, up) >= 0.99) {
      // The photograph's own camera and field of view.
      std::copy(position, position + 3, from);
      std::copy(view, view + 3, along);
      std::copy(imageUp, imageUp + 3, upward);
      const double imageAspect =
          shown->GetDisplayHeight() > 0 ? static_cast<double>(shown->GetDisplayWidth()) / shown->GetDisplayHeight()
                                        : viewAspect;
      fieldOfView = GetFieldOfView(imageAspect, shown, true);
      GetPrincipalPoint(shiftX, shiftY, shown);
    }
  }
  const float eyeF[3] = {static_cast<float>(from[0]), static_cast<float>(from[1]), static_cast<float>(from[2])};
  const float centreF[3] = {static_cast<float>(from[0] + along[0]), static_cast<float>(from[1] + along[1]),
                            static_cast<float>(from[2] + along[2])};
  const float upF[3] = {static_cast<float>(upward[0]), static_cast<float>(upward[1]), static_cast<float>(upward[2])};
  engine_.SetRenderContext(context);
  try {
    engine_.RenderViewForEditing(static_cast<float>(fieldOfView), static_cast<float>(viewAspect), eyeF, centreF, upF,
                                 static_cast<float>(shiftX), static_cast<float>(shiftY), width, height, &copiedView_);
  } catch (const std::exception& e) {
    engine_.SetRenderContext(nullptr);
    Trace("rendering the view for editing failed: %s", e.what());
    return;
  }
  engine_.SetRenderContext(nullptr);
  // The clipboard gets the rows the right way up.
  if (CopyToClipboard(copiedView_)) copiedViewSet_ = true;
}

bool CZELDoc::PasteTextureFromClipboard(const QMimeData* data) {
  CheckGuiThread("PasteTextureFromClipboard");
  if (!engine_.IsTextured() || !copiedViewSet_) return false;
  const QImage picture = PastedPicture(data);
  if (picture.isNull()) {
    CZELApp::ShowError(35018);
    return false;
  }
  // The size is judged before the picture is converted: a huge picture of
  // another size is refused as such, without the memory for a copy.
  if (picture.width() != copiedView_.Width() || picture.height() != copiedView_.Height()) {
    CZELApp::ShowError(35019);
    return false;
  }
  CDIBSection pasted;
  try {
    PastedBitmap(picture, pasted);
  } catch (const std::exception& e) {
    Trace("the pasted picture could not be converted: %s", e.what());
    CZELApp::ShowError(35025, 0, std::nullopt, CVGFailureCause(e, "the pasted picture"));
    return false;
  }
  CWaitCursor wait;
  CStatusTextScope status(30024);
  if (!model_) return false;
  // The paste is a step of its own: one that fails leaves the model and its
  // texture as they were, without a history entry.
  std::optional<CZELModel::Change> change;
  try {
    change.emplace(*model_, true);
  } catch (const std::exception& e) {
    Trace("pasting the edited view cannot start: %s", e.what());
    CZELApp::ShowError(35025, 0, std::nullopt, StepStartFailureCause(e, kPasteFor));
    return false;
  }
  CStepOutcome outcome;
  try {
    engine_.ApplyEditedView(copiedView_, pasted);
  } catch (const std::exception& e) {
    Trace("pasting the edited view failed: %s", e.what());
    const std::string cause = CVGFailureCause(e, kPasteFor);
    outcome = StepFailure(35025, cause);
  }
  if (!SettleStep(std::move(outcome), &*change, 35025).IsDone()) return false;
  model_->RefreshModel();
  Hint(kHintTextureChanged, model_.get());
  return true;
}

// ---- camera settings and lens calibration data

void CZELDoc::OnCameraSettings() {
  CheckGuiThread("OnCameraSettings");
  // Shown as whole millimetres (cut towards zero).
  const int shownCcd = static_cast<int>(engine_.GetCcdSize());
  const int shownFocal = static_cast<int>(engine_.GetLensFocalLength());
  DialogValues values;
  values.numbers = {shownCcd, shownFocal};
  if (CZELApp::Prompter().RunDialog(kDialogCameraSettings, values) != 1) return;
  if (!model_) return;
  // The lens values and the cameras go back whole when it fails part way.
  std::optional<CZELModel::Change> change;
  CStepOutcome outcome = CStepOutcome::Cancelled();
  bool moved = false;
  try {
    change.emplace(*model_, false);
    // Only a value the user changed is written back: an untouched 23.5 mm
    // stays 23.5 mm.
    if (values.numbers.size() >= 2) {
      if (values.numbers[0] != shownCcd) {
        engine_.SetCcdSize(static_cast<float>(values.numbers[0]));
        outcome = CStepOutcome::Done();
      }
      if (values.numbers[1] != shownFocal) {
        engine_.SetLensFocalLength(static_cast<float>(values.numbers[1]));
        outcome = CStepOutcome::Done();
      }
    }
    if (!items_.empty()) {
      CWaitCursor wait;
      const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30036, 0);
      moved = engineSteps_.updateCamerasFromMarkers(engine_, -1, -1);
      progress->Close();
      if (moved) outcome = CStepOutcome::Done();
    }
  } catch (const std::exception& e) {
    Trace("the camera settings could not be applied: %s", e.what());
    const std::string cause = CVGFailureCause(e, "the cameras");
    outcome = StepFailure(35062, cause);
    moved = false;
  }
  // Nothing changed (the values as they were, no camera moved): the
  // project stays as it was, unmarked.
  outcome = SettleStep(std::move(outcome), change ? &*change : nullptr, 35062);
  if (outcome.IsDone() && moved) Hint(kHintCamerasRecalculated);
}

bool CZELDoc::CalibrateLens(bool addImages, const std::function<void()>& failed) {
  CheckGuiThread("CalibrateLens");
  if (addImages) {
    FileRequest request;
    request.type = kFileAddImages;
    request.multiSelection = true;
    const auto chosen = CZELApp::Prompter().ChooseFiles(request);
    if (!chosen) return false;
    // The list starts again.
    engine_.Calibration().AddCalibrationImage(nullptr);
    for (const std::filesystem::path& file : *chosen) engine_.AddCalibrationImage(CVGString(file.string().c_str()));
    return true;
  }
  return CalibrateLensStep(failed).IsDone();
}

CStepOutcome CZELDoc::CalibrateLensStep(const std::function<void()>& failed) {
  CheckGuiThread("CalibrateLens");
  std::string runFailure;
  try {
    if (engine_.CalibrateLensDistortion()) return SettleStep(CStepOutcome::Done());
    // A cancel is no failure: nothing is said, and nothing changed.
    Trace("lens calibration cancelled");
    return SettleStep(CStepOutcome::Cancelled());
  } catch (const std::exception& e) {
    Trace("lens calibration failed: %s", e.what());
    runFailure = e.what();
  }
  if (failed) failed();
  const std::string cause = LensCalibrationFailure(engine_.Calibration().LastRunOutcomes(), runFailure);
  return SettleStep(StepFailure(35041, cause));
}

void CZELDoc::ApplyLensCalibration() {
  CheckGuiThread("ApplyLensCalibration");
  engine_.ApplyLensCalibration();
  // The project saves the calibration applied.
  SettleStep(CStepOutcome::Done());
}

std::string CZELDoc::CorrectCalibrationImage(int& index, int size, ZELPrivateData::RGBImage& preview,
                                             ZELPrivateData::RGBImage& corrected) {
  const std::string path = TextOf(engine_.CorrectCalibrationImage(index, size, preview, corrected));
  // The name part, whichever separator the path uses.
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void CZELDoc::SaveLensCalibration() {
  FileRequest request;
  request.type = kFileSaveLensData;
  request.startName = "calibration.txt";
  const auto chosen = CZELApp::Prompter().ChooseFiles(request);
  if (!chosen || chosen->empty()) return;
  try {
    engine_.SaveLensCalibration(chosen->front());
  } catch (const std::exception& e) {
    CZELApp::ShowError(35042, 30001, chosen->front().string(), e.what());
  }
}

bool CZELDoc::LoadLensCalibration() {
  FileRequest request;
  request.type = kFileLoadLensData;
  const auto chosen = CZELApp::Prompter().ChooseFiles(request);
  if (!chosen || chosen->empty()) return false;
  try {
    // The file's calibration is applied as it is read.
    engine_.LoadLensCalibration(chosen->front());
    SetModifiedFlag();
    return true;
  } catch (const std::exception& e) {
    CZELApp::ShowError(35043, 30539, chosen->front().string(), e.what());
    return false;
  }
}

void CZELDoc::DeleteCorrectedImages() {
  // The project saves the calibration in force: forgetting it changes the
  // project.
  const bool calibrated = engine_.Calibration().IsCalibrated();
  try {
    engine_.Calibration().DeleteCorrectedImages();
  } catch (const std::exception& e) {
    Trace("deleting the corrected images failed: %s", e.what());
  }
  if (calibrated && !engine_.Calibration().IsCalibrated()) SetModifiedFlag();
}
