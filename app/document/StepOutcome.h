#pragma once
// How a step of the road ended, as a value that goes back the way the call
// came: the worker to its page, the page to its wizard, the wizard to the
// document's command queue, and the queue to whoever started the run (the
// window, or the program's --make-all).
//
// Done: the step's work stands. Kept: a stop that may keep its work (the
// texture's merging, the optimiser) kept it; it stands as a done step's
// does, and the status bar says what was kept. Cancelled: the step was
// stopped and left nothing (but each photograph's own work of a camera or
// mask step). Failed: the same, and the user is told why. CZELDoc::SettleStep does what each means to the project.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct CStepOutcome {
  enum class Kind { Done, Kept, Failed, Cancelled };

  Kind kind = Kind::Done;
  // A failure's words as the user is told them (a message, its cause on a
  // line after it); empty when the step had none to give.
  std::string failure;
  // The same failure as the box shows it: its message (0 none) and cause.
  int messageId = 0;
  std::string cause;
  // What a kept step kept, as the status bar says it.
  std::string kept;
  // The files the step wrote: the export's model, then its texture maps.
  std::vector<std::filesystem::path> files;
  // The queued command whose step this is, when the step tells it (0 none).
  int command = 0;
  // Done: false when the step changed nothing of the project (masks asked
  // for photographs that all had theirs, cameras that did not move): the
  // project is not marked.
  bool changed = true;
  // Cancelled or failed: the photographs whose own work (a camera, a mask)
  // the step made before it ended. A camera or mask step keeps each by
  // design, and the project is marked for them.
  int photographsKept = 0;

  static CStepOutcome Done(std::vector<std::filesystem::path> files = {}) {
    CStepOutcome outcome;
    outcome.files = std::move(files);
    return outcome;
  }
  // Done, having changed nothing: the project is not marked.
  static CStepOutcome Unchanged() {
    CStepOutcome outcome;
    outcome.changed = false;
    return outcome;
  }
  static CStepOutcome Failed(std::string failure = {}) {
    CStepOutcome outcome;
    outcome.kind = Kind::Failed;
    outcome.failure = std::move(failure);
    return outcome;
  }
  // A failure whose message the box shows, with its cause on a line after
  // it; failure holds the same words as text.
  static CStepOutcome Failed(int messageId, std::string cause, std::string failure) {
    CStepOutcome outcome = Failed(std::move(failure));
    outcome.messageId = messageId;
    outcome.cause = std::move(cause);
    return outcome;
  }
  static CStepOutcome Kept(std::string kept) {
    CStepOutcome outcome;
    outcome.kind = Kind::Kept;
    outcome.kept = std::move(kept);
    return outcome;
  }
  static CStepOutcome Cancelled() {
    CStepOutcome outcome;
    outcome.kind = Kind::Cancelled;
    return outcome;
  }
  // The step's work stands: done, or kept after a stop.
  bool IsDone() const { return kind == Kind::Done || kind == Kind::Kept; }
  bool IsKept() const { return kind == Kind::Kept; }
  bool IsFailed() const { return kind == Kind::Failed; }
  bool IsCancelled() const { return kind == Kind::Cancelled; }
};

// A failure whose box shows message messageId with cause on a line after
// it (the cause alone when messageId is 0), its words the same as text.
CStepOutcome StepFailure(int messageId, std::string cause);
