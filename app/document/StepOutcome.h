#pragma once
// How a step of the road ended, as a value that goes back the way the call
// came: the worker to its page, the page to its wizard, the wizard to the
// document's command queue, and the queue to whoever started the run (the
// window, or the program's --make-all).

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct CStepOutcome {
  enum class Kind { Done, Failed, Cancelled };

  Kind kind = Kind::Done;
  // A failure's words as the user is told them (a message, its cause on a
  // line after it); empty when the step had none to give.
  std::string failure;
  // The files the step wrote: the export's model, then its texture maps.
  std::vector<std::filesystem::path> files;
  // The queued command whose step this is, when the step tells it (0 none).
  int command = 0;

  static CStepOutcome Done(std::vector<std::filesystem::path> files = {}) {
    CStepOutcome outcome;
    outcome.files = std::move(files);
    return outcome;
  }
  static CStepOutcome Failed(std::string failure = {}) {
    CStepOutcome outcome;
    outcome.kind = Kind::Failed;
    outcome.failure = std::move(failure);
    return outcome;
  }
  static CStepOutcome Cancelled() {
    CStepOutcome outcome;
    outcome.kind = Kind::Cancelled;
    return outcome;
  }
  bool IsDone() const { return kind == Kind::Done; }
  bool IsFailed() const { return kind == Kind::Failed; }
  bool IsCancelled() const { return kind == Kind::Cancelled; }
};
