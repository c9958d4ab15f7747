/*
 * Repeats a failed camera solve with settings from the user, and keeps the undo history of marker
 * edits. Recorded operations gather in pending_ and move as one group into groups_ when the
 * button's group ends, or at once outside a group. position_ counts the groups now applied: those
 * below it can be undone, those from it on redone. While a group is replayed recording_ is off, so
 * the replay does not record itself.
 */
#include "app/document/MarkerHistory.h"

#include <algorithm>
#include <exception>

#include "app/core/Prompter.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELProjectImage.h"
#include "core/Trace.h"
#include "engine/ZEL.h"

CStepOutcome SolveCamerasWithSettingsRetry(ZEL& engine, const std::function<bool()>& solve) {
  try {
    return solve() ? CStepOutcome::Done() : CStepOutcome::Unchanged();
  } catch (const std::exception& e) {
    Trace("updating cameras from markers failed: %s", e.what());
  }
  DialogValues values;
  values.numbers = {static_cast<int>(engine.GetCcdSize()), static_cast<int>(engine.GetLensFocalLength())};
  if (CZELApp::Prompter().RunDialog(kDialogCameraSettings, values) != 1) return CStepOutcome::Cancelled();
  if (values.numbers.size() >= 2) {
    engine.SetCcdSize(static_cast<float>(values.numbers[0]));
    engine.SetLensFocalLength(static_cast<float>(values.numbers[1]));
  }
  try {
    // The camera settings given are the project's, whether a camera moved
    // or not.
    solve();
    return CStepOutcome::Done();
  } catch (const std::exception& e) {
    Trace("updating cameras from markers failed again: %s", e.what());
    return CStepOutcome::Failed(35062, e.what(), e.what());
  }
}

bool SolveWithCameraSettingsRetry(ZEL& engine, const std::function<bool()>& solve) {
  bool moved = false;
  // The solve's own answer is kept apart because the outcome is Done after a successful second run
  // even when no camera moved.
  const CStepOutcome outcome = SolveCamerasWithSettingsRetry(engine, [&] { return moved = solve(); });
  if (outcome.IsFailed()) CZELApp::ShowError(35062);
  return outcome.IsDone() && moved;
}

void CMarkerHistory::BeginMarkerGroup() {
  // A group still open, as when its button up was missed, is stored as a step of its own and not
  // mixed with the new one.
  if (groupOpen_) PushPendingGroup();
  groupOpen_ = true;
}

void CMarkerHistory::EndMarkerGroup() {
  PushPendingGroup();
  groupOpen_ = false;
}

void CMarkerHistory::RecordMarkerOperation(int kind, float x, float y, int marker, std::uint64_t image) {
  if (!recording_) return;
  const std::size_t n = pending_.size();
  if (kind == CMarkerOperation::kSet && n >= 2) {
    const CMarkerOperation& last = pending_[n - 1];
    const CMarkerOperation& before = pending_[n - 2];
    // Dragging a marker from p0 over p1 to p2 records delete p0, set p1, delete p1, set p2. At the
    // last set the middle pair is cut, leaving delete p0, set p2, so undo returns straight to p0.
    if (last.kind == CMarkerOperation::kDelete && before.kind == CMarkerOperation::kSet && last.marker == marker &&
        before.marker == marker && last.image == image && before.image == image)
      pending_.resize(n - 2);
  }
  Trace("pushing op %d %f %f %d", kind, static_cast<double>(x), static_cast<double>(y), marker);
  pending_.push_back({kind, x, y, marker, image});
  if (!groupOpen_) PushPendingGroup();
}

void CMarkerHistory::PushPendingGroup() {
  if (pending_.empty()) return;
  Trace("pushing markup");
  // A new edit ends the redo branch: with three groups and position_ 1, the last two are dropped,
  // the new one is added and position_ becomes 2.
  groups_.resize(static_cast<std::size_t>(position_));
  groups_.push_back(std::move(pending_));
  position_ = static_cast<int>(groups_.size());
  pending_ = Group();
}

int CMarkerHistory::UndoMarkerEdit() {
  if (!CanUndoMarkerEdit()) return -1;
  recording_ = false;
  --position_;
  const Group group = groups_[static_cast<std::size_t>(position_)];
  int selected = -1;
  // Backwards, so that each operation meets the state it left behind: for delete p0, set p2, the
  // marker is first deleted, then set again at p0.
  for (auto op = group.rbegin(); op != group.rend(); ++op) {
    CZELProjectImage* item = owner_.LiveImage(op->image);
    if (!item) continue;
    if (op->kind == CMarkerOperation::kSet)
      item->DeleteMarker(op->marker);
    else
      selected = item->SetMarker(op->x, op->y, op->marker);
  }
  recording_ = true;
  return selected;
}

int CMarkerHistory::RedoMarkerEdit() {
  if (!CanRedoMarkerEdit()) return -1;
  recording_ = false;
  const Group group = groups_[static_cast<std::size_t>(position_)];
  int selected = -1;
  for (const CMarkerOperation& op : group) {
    CZELProjectImage* item = owner_.LiveImage(op.image);
    if (!item) continue;
    if (op.kind == CMarkerOperation::kDelete)
      item->DeleteMarker(op.marker);
    else
      selected = item->SetMarker(op.x, op.y, op.marker);
  }
  ++position_;
  recording_ = true;
  return selected;
}

void CMarkerHistory::RemoveImageFromMarkerHistory(std::uint64_t image) {
  std::vector<Group> kept;
  int position = position_;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    Group& group = groups_[i];
    std::erase_if(group, [image](const CMarkerOperation& op) { return op.image == image; });
    if (!group.empty())
      kept.push_back(std::move(group));
    else if (static_cast<int>(i) < position_)
      --position;
  }
  groups_ = std::move(kept);
  position_ = position;
}
