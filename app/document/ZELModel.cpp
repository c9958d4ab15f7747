// The model controller: cached reads under the engine's model lock, the
// bounding box, detail targets and the drivers that replace the model.

#include "app/document/ZELModel.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/ProgressWindow.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "core/CVGFailureCause.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"

namespace {

// The model locks the calling thread holds, per model.
struct ModelLockDepthEntry {
  const CZELModel* model;
  int depth;
};
thread_local std::vector<ModelLockDepthEntry> t_modelLockDepths;

int& ModelLockDepthOf(const CZELModel* model) {
  for (ModelLockDepthEntry& entry : t_modelLockDepths)
    if (entry.model == model) return entry.depth;
  t_modelLockDepths.push_back({model, 0});
  return t_modelLockDepths.back().depth;
}

void ModelColourOf(int packed, double rgb[3]) {
  rgb[0] = (packed & 0xff) / 255.0;
  rgb[1] = ((packed >> 8) & 0xff) / 255.0;
  rgb[2] = ((packed >> 16) & 0xff) / 255.0;
}

void ModelCopyVertex(const ZELFloatVector3& v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Holds the engine's model lock while the detail levels are read: a worker
// may be replacing them.
class CModelEngineHold {
public:
  explicit CModelEngineHold(ZEL* engine) : engine_(engine) { engine_->LockModel(); }
  ~CModelEngineHold() { engine_->UnlockModel(); }
  CModelEngineHold(const CModelEngineHold&) = delete;
  CModelEngineHold& operator=(const CModelEngineHold&) = delete;

private:
  ZEL* engine_;
};


// The engine's texture maps as one read.
struct CModelTextureData {
  int mapCount = 0, texCoordCount = 0;
  const ZELFloatVector2* texCoords = nullptr;
  ZELSimpleTriangle* const* mapTriangles = nullptr;
  unsigned int* mapTriangleCounts = nullptr;
  ZEL::RGBPixel* const* pixels = nullptr;
  const unsigned int* widths = nullptr;
  const unsigned int* heights = nullptr;
};

CModelTextureData TextureDataOf(ZEL& engine) {
  CModelTextureData d;
  engine.GetTextureData(d.mapCount, d.texCoords, d.texCoordCount, d.mapTriangles, d.mapTriangleCounts, d.pixels,
                        d.widths, d.heights);
  return d;
}

}  // namespace

// ---- the lock

CZELModelLock::CZELModelLock(CZELModel* model) : model_(model) {
  model_->engine_->LockModel();
  int& depth = ModelLockDepthOf(model_);
  if (depth++ > 0) return;
  const float* vertices = nullptr;
  const int* triangles = nullptr;
  int vertexCount = 0, triangleCount = 0;
  model_->engine_->GetModelArrays(vertices, vertexCount, triangles, triangleCount);
  model_->vertices_ = reinterpret_cast<const ZELFloatVector3*>(vertices);
  model_->triangles_ = reinterpret_cast<const ZELSimpleTriangle*>(triangles);
  model_->vertexCount_ = vertexCount;
  model_->triangleCount_ = triangleCount;
}

CZELModelLock::~CZELModelLock() {
  int& depth = ModelLockDepthOf(model_);
  if (--depth == 0) {
    model_->vertices_ = nullptr;
    model_->triangles_ = nullptr;
    std::erase_if(t_modelLockDepths, [this](const ModelLockDepthEntry& e) { return e.model == model_; });
  }
  model_->engine_->UnlockModel();
}

int CZELModelLock::Depth() {
  int total = 0;
  for (const ModelLockDepthEntry& entry : t_modelLockDepths) total += entry.depth;
  return total;
}

// ---- state

CZELModel::CZELModel(CZELDoc* document, ZEL* engine) : document_(document), engine_(engine) { RefreshModel(); }

bool CZELModel::RefreshModel() {
  // One hold for the box and the detail levels (the box's lock nests).
  CZELModelLock lock(this);
  ComputeBoundingBox();
  const bool decimation = HasDecimation();
  // A target above what the model now holds (a change made it smaller) is
  // no longer shown: the count is then the model's own.
  if (!decimation || target_ > GetMaximumTriangles()) target_ = 0;
  return decimation;
}

void CZELModel::ComputeBoundingBox() {
  // An empty list leaves the box inside out, as it always has; otherwise
  // it starts at the first corner a triangle uses, so that no coordinate is
  // too large for it.
  double lo[3] = {9999, 9999, 9999};
  double hi[3] = {-9999, -9999, -9999};
  {
    // The lock also renews the counts.
    CZELModelLock lock(this);
    if (!engine_->HasModel()) {
      // Without a model the views frame the mat.
      minimum_[0] = -0.5, minimum_[1] = -0.5, minimum_[2] = 0;
      maximum_[0] = 0.5, maximum_[1] = 0.5, maximum_[2] = 1;
      return;
    }
    // The first corner a triangle uses starts the box.
    const auto vertexCount = static_cast<std::uint32_t>(vertexCount_);
    const ZELFloatVector3* start = nullptr;
    for (int t = 0; t < triangleCount_ && start == nullptr; ++t)
      for (int c = 0; c < 3 && start == nullptr; ++c)
        if (static_cast<std::uint32_t>(triangles_[t].v[c]) < vertexCount) start = &vertices_[triangles_[t].v[c]];
    if (start != nullptr) {
      float x0 = start->x, x1 = start->x, y0 = start->y, y1 = start->y, z0 = start->z, z1 = start->z;
      const auto take = [&](std::int32_t index) {
        const auto v = static_cast<std::uint32_t>(index);
        if (v >= vertexCount) return;
        const ZELFloatVector3& p = vertices_[v];
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        z0 = std::min(z0, p.z), z1 = std::max(z1, p.z);
      };
      for (int t = 0; t < triangleCount_; ++t) {
        take(triangles_[t].v[0]);
        take(triangles_[t].v[1]);
        take(triangles_[t].v[2]);
      }
      lo[0] = x0, lo[1] = y0, lo[2] = z0;
      hi[0] = x1, hi[1] = y1, hi[2] = z1;
    }
  }
  std::copy(lo, lo + 3, minimum_);
  std::copy(hi, hi + 3, maximum_);
}

void CZELModel::GetBoundingBox(double minimum[3], double maximum[3]) const {
  std::copy(minimum_, minimum_ + 3, minimum);
  std::copy(maximum_, maximum_ + 3, maximum);
}

// ---- reads

void CZELModel::GetVertex(int index, double vertex[3]) const { ModelCopyVertex(vertices_[index], vertex); }

void CZELModel::GetTriangle(int index, double a[3], double b[3], double c[3]) const {
  const ZELSimpleTriangle& t = triangles_[index];
  ModelCopyVertex(vertices_[t.v[0]], a);
  ModelCopyVertex(vertices_[t.v[1]], b);
  ModelCopyVertex(vertices_[t.v[2]], c);
}

void CZELModel::GetTriangleNormals(int index, double na[3], double nb[3], double nc[3]) {
  const ZELFloatVector3* normals = nullptr;
  const ZELSimpleTriangle* triangles = nullptr;
  int count = 0;
  engine_->GetVertexNormals(normals, count, triangles);
  double* outs[3] = {na, nb, nc};
  for (int k = 0; k < 3; ++k) {
    const int v = triangles != nullptr ? triangles[index].v[k] : -1;
    if (normals == nullptr || v < 0 || v >= count) {
      outs[k][0] = outs[k][1] = outs[k][2] = 0;
      continue;
    }
    ModelCopyVertex(normals[v], outs[k]);
  }
}

void CZELModel::GetTriangleWithNormals(int index, double a[3], double b[3], double c[3], double na[3], double nb[3],
                                       double nc[3]) {
  GetTriangle(index, a, b, c);
  GetTriangleNormals(index, na, nb, nc);
}

bool CZELModel::GetTexturedTriangle(int index, double a[3], double b[3], double c[3], double ta[2], double tb[2],
                                    double tc[2], double na[3], double nb[3], double nc[3]) {
  GetTriangleWithNormals(index, a, b, c, na, nb, nc);
  const CModelTextureData d = TextureDataOf(*engine_);
  double* outs[3] = {ta, tb, tc};
  for (double* out : outs) out[0] = out[1] = 0;
  if (d.mapCount < 1 || d.mapTriangles == nullptr || d.mapTriangles[0] == nullptr || index < 0 ||
      static_cast<unsigned>(index) >= d.mapTriangleCounts[0])
    return false;
  const ZELSimpleTriangle& face = d.mapTriangles[0][index];
  for (int k = 0; k < 3; ++k) {
    const int t = face.v[k];
    if (t < 0 || t >= d.texCoordCount) return false;
    outs[k][0] = d.texCoords[t].x;
    outs[k][1] = d.texCoords[t].y;
  }
  return true;
}

const ZEL::RGBPixel* CZELModel::GetTexture(int number, int& width, int& height) {
  if (number > 0) return engine_->GetViewDependentTextureImage(number - 1, width, height);
  const CModelTextureData d = TextureDataOf(*engine_);
  if (d.mapCount < 1 || d.pixels == nullptr) return nullptr;
  width = static_cast<int>(d.widths[0]);
  height = static_cast<int>(d.heights[0]);
  return d.pixels[0];
}

int CZELModel::FindViewDependentTexture(const double[3], const double direction[3], const double[3]) const {
  const float view[3] = {static_cast<float>(direction[0]), static_cast<float>(direction[1]),
                         static_cast<float>(direction[2])};
  return engine_->FindNearestIBRTexmap(view) + 1;
}

void CZELModel::GetBackgroundColour(double rgb[3]) const { ModelColourOf(engine_->GetBackgroundColour(), rgb); }
void CZELModel::GetLineColour(double rgb[3]) const { ModelColourOf(engine_->GetLineColour(), rgb); }
void CZELModel::GetSolidColour(double rgb[3]) const { ModelColourOf(engine_->GetSolidColour(), rgb); }
void CZELModel::GetClipPlaneColour(double rgb[3]) const { ModelColourOf(engine_->GetClipPlaneColour(), rgb); }

// ---- triangle counts

bool CZELModel::HasDecimation() const {
  CModelEngineHold hold(engine_);
  const int detail = engine_->GetCurrentDetail();
  return detail >= 1 && detail != engine_->GetMaxDetail();
}

unsigned CZELModel::GetTargetTriangles() const {
  return target_ != 0 ? target_ : static_cast<unsigned>(triangleCount_);
}

unsigned CZELModel::GetMinimumTriangles() const {
  CModelEngineHold hold(engine_);
  if (!engine_->HasModel() || !HasDecimation()) return 0;
  return static_cast<unsigned>(engine_->DetailToTriangleCount(engine_->GetCurrentDetail()));
}

unsigned CZELModel::GetMaximumTriangles() const {
  CModelEngineHold hold(engine_);
  if (!engine_->HasModel()) return static_cast<unsigned>(engine_->GetMaxTriangles());
  if (HasDecimation()) return static_cast<unsigned>(engine_->DetailToTriangleCount(engine_->GetMaxDetail()));
  return GetTargetTriangles();
}

void CZELModel::SetTargetTriangles(unsigned count) {
  if (!engine_->HasModel()) return;
  if (!HasDecimation()) {
    document_->SetupDecimation();
    if (!HasDecimation()) return;
  }
  // A count beyond int (no model has as many) asks for the most there are.
  const int asked = static_cast<int>(std::min<unsigned>(count, static_cast<unsigned>(std::numeric_limits<int>::max())));
  const int detail = engine_->TriangleCountToDetail(asked);
  const int chosen = engine_->SetTriangleCount(detail);
  target_ = static_cast<unsigned>(std::max(engine_->DetailToTriangleCount(chosen), 0));
  document_->ChangeEngineSetting(&ZEL::GetInitTriangles, &ZEL::SetInitTriangles, static_cast<int>(target_));
  RefreshModel();
  document_->UpdateAllViews(static_cast<CFrameworkView*>(nullptr), kHintModelGeometry, this);
}

// ---- model steps

CZELModel::Change::Change(CZELModel& model, bool historyEntry)
    : model_(model),
      step_(*model.engine_, historyEntry),
      target_(model.target_),
      modified_(model.document_->IsModified()) {}

CZELModel::Change::~Change() { RollBack(); }

void CZELModel::Change::RollBack() noexcept {
  if (done_ || rolledBack_) return;
  rolledBack_ = true;
  step_.RollBack();
  try {
    model_.document_->SetModifiedFlag(modified_);
  } catch (const std::exception& e) {
    Trace("the modified flag could not be put back: %s", e.what());
  }
  model_.target_ = target_;
  model_.ShowModel();
}

void CZELModel::Change::Done() {
  if (rolledBack_) return;
  step_.Commit();
  done_ = true;
}

void CZELModel::ShowModel() noexcept {
  try {
    RefreshModel();
    document_->UpdateAllViews(static_cast<CFrameworkView*>(nullptr), kHintModelReplaced, this);
  } catch (const std::exception& e) {
    Trace("the views could not be told of the model: %s", e.what());
  }
}

void CZELModel::ShowModelAsItWas() noexcept {
  // The count shown is the restored model's own.
  target_ = 0;
  ShowModel();
}

// ---- drivers

bool CZELModel::GenerateSurface() { return GenerateSurfaceStep().IsDone(); }

CStepOutcome CZELModel::GenerateSurfaceStep() {
  CWaitCursor wait;
  CStatusTextScope status(30009);
  bool recalculated = false;
  // The camera recalculation is the step's first part: a wireframe that
  // fails or is cancelled leaves the cameras, the lens values and the
  // rejections as they were.
  std::optional<Change> change;
  CStepOutcome outcome;
  try {
    CVGIntervalProgressReporter reporter("Generating Surface");
    reporter.NextInterval(20);
    change.emplace(*this, engine_->HasModel());
    // A stop in any part of the step (the photographs' loading, the hull,
    // the surface's finish) is the step's cancel.
    bool whole = true;
    if (!engine_->GetCamerasRecalculated()) {
      recalculated = true;
      whole = document_->UnifyCameras();
    }
    if (whole) {
      reporter.NextInterval(100);
      whole = engine_->GenerateSurface(0);
    }
    if (whole) {
      RefreshModel();
      const unsigned settingsMaximum = static_cast<unsigned>(engine_->GetMaxTriangles());
      unsigned target = settingsMaximum;
      if (engine_->GetMaxSurfaceError() > 0)
        target = std::min(static_cast<unsigned>(engine_->GetInitTriangles()), settingsMaximum);
      SetTargetTriangles(target);
      whole = !reporter.End();
    }
    outcome = whole ? CStepOutcome::Done() : CStepOutcome::Cancelled();
  } catch (const std::exception& e) {
    Trace("surface generation failed: %s", e.what());
    const std::string cause = CVGFailureCause(e, "the wireframe");
    outcome = StepFailure(35007, cause);
  } catch (...) {
    Trace("surface generation failed");
    outcome = StepFailure(35007, "an unknown error");
  }
  outcome = document_->SettleStep(std::move(outcome), change ? &*change : nullptr, 35007);
  if (outcome.IsDone()) {
    document_->UpdateAllViews(static_cast<CFrameworkView*>(nullptr), kHintModelGeometry, this);
    return outcome;
  }
  // The photographs, the current one and the cameras that the recalculation
  // changed are shown as they are again.
  if (recalculated) {
    for (const std::unique_ptr<CZELProjectImage>& item : document_->GetImageItems())
      document_->UpdateAllViews(static_cast<const void*>(nullptr), kHintImageItemChanged, item.get());
    document_->UpdateAllViews(static_cast<const void*>(nullptr), kHintCurrentImage, document_->GetCurrentImageItem());
    document_->UpdateAllViews(static_cast<CFrameworkView*>(nullptr), kHintCamerasMoved);
  }
  return outcome;
}

bool CZELModel::ClipWireframe(double height) {
  CWaitCursor wait;
  std::optional<Change> change;
  CStepOutcome outcome;
  try {
    change.emplace(*this, true);
    std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30010, 32004);
    engine_->ClipMesh(static_cast<float>(height));
    progress->Close();
    progress.reset();
    if (CVGProgressManager::Instance().IsCancelled()) {
      outcome = CStepOutcome::Cancelled();
    } else {
      RefreshModel();
      // The clip shows the whole clipped model, whatever was shown before.
      target_ = 0;
    }
  } catch (const std::exception& e) {
    Trace("clipping failed: %s", e.what());
    const std::string cause = CVGFailureCause(e, "the clip");
    outcome = StepFailure(35008, cause);
  } catch (...) {
    Trace("clipping failed");
    outcome = StepFailure(35008, "an unknown error");
  }
  outcome = document_->SettleStep(std::move(outcome), change ? &*change : nullptr, 35008);
  if (!outcome.IsDone()) return false;
  document_->UpdateAllViews(static_cast<CFrameworkView*>(nullptr), kHintModelGeometry, this);
  return true;
}

CWorkerOutcome CZELModel::GenerateTextureWork() {
  // The map size the step works at, for a want of memory.
  const int mapSize = engine_->GetTextureMapSize();
  try {
    ZELModelStep step(*engine_, true);
    // A run that made no texture was cancelled: the step puts back what it
    // changed on its way, and nothing of it joins the history.
    const ZELTextureRun run = document_->EngineSteps().generateTexture(*engine_);
    if (!run) return CWorkerOutcome::Cancelled();
    step.Commit();
    // A stop during the merging kept the photographs merged so far.
    if (run.stopped)
      return CWorkerOutcome::Kept("Texture map kept after " + std::to_string(run.merged) + " of " +
                                  std::to_string(run.photographs) + " photographs");
    return {true, 0};
  } catch (const std::exception& e) {
    Trace("texture generation failed: %s", e.what());
    return {false, 35009,
            CVGFailureCause(e, "a texture map of " + std::to_string(mapSize) + " by " + std::to_string(mapSize) +
                                         " texels",
                                  "a smaller texture map size")};
  } catch (...) {
    Trace("texture generation failed");
  }
  return {false, 35009};
}

CStepOutcome CZELModel::GenerateTextureFinished(const CWorkerOutcome& outcome) {
  // The worker committed or put back its engine work.
  if (outcome.ok) {
    RefreshModel();
  } else {
    ShowModelAsItWas();
  }
  return document_->SettleStep(StepOutcomeOf(outcome));
}

bool CZELModel::CanUndo() const { return engine_->CanUndoModelChange() && document_->GetBusyState() == kBusyIdle; }
bool CZELModel::CanRedo() const { return engine_->CanRedoModelChange() && document_->GetBusyState() == kBusyIdle; }

bool CZELModel::Undo() { return StepHistory(false); }
bool CZELModel::Redo() { return StepHistory(true); }

bool CZELModel::StepHistory(bool forward) {
  bool stepped = false;
  try {
    stepped = forward ? engine_->RedoModelChange() : engine_->UndoModelChange();
  } catch (const std::exception& e) {
    Trace("model history step failed: %s", e.what());
    return false;
  }
  // Entries that could not be read were passed over (and dropped); the user
  // hears of each once the views show what was reached.
  const std::vector<std::string> damage = engine_->TakeModelHistoryDamage();
  const std::string failure = engine_->TakeModelHistoryFailure();
  if (stepped) {
    document_->SetModifiedFlag();
    RefreshModel();
    document_->UpdateAllViews(static_cast<CFrameworkView*>(nullptr), kHintModelReplaced, this);
    if (HasDecimation()) {
      SetTargetTriangles(static_cast<unsigned>(engine_->GetInitTriangles()));
    } else if (engine_->HasModel() && engine_->GetInitTriangles() < triangleCount_) {
      PostCommand(40105);
    }
  }
  if (!damage.empty()) {
    std::string entries;
    for (const std::string& entry : damage) entries += (entries.empty() ? "" : "\n") + entry;
    CZELApp::ShowError(35090, 0, entries);  // "The model history is damaged: %1"
  }
  // An entry that could not be read for a passing reason stays.
  if (!failure.empty()) CZELApp::ShowError(35091, 0, failure);
  // Nothing loaded: the model shown is the one there was.
  return stepped;
}
