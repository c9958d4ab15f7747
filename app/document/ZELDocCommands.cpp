// The project document's commands with their enabling rules and status
// panes, the automatic command queue, and the wizards it opens.

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "core/CVGFailureCause.h"
#include "core/Trace.h"
#include "engine/ZELModelUndo.h"

namespace {

// The wizard openers by kind, set by the program's wiring (GUI thread).
std::map<WizardKind, WizardOpener>& DocWizardOpeners() {
  static std::map<WizardKind, WizardOpener> openers;
  return openers;
}

// What a command's enabling rule reads of the document.
struct DocCommandState {
  bool wizard;
  bool busy;
  bool model;
  bool fresh;
  int included;
  int images;
  bool camerasRecalculated;
  bool userSettings;
  bool modified;
  bool decimation;
};

// The answer of a rule: on, off, or left to the next command target.
enum class DocCommandRule { Enabled, Disabled, NextDecides };

DocCommandRule DocRuleOf(bool enabled) { return enabled ? DocCommandRule::Enabled : DocCommandRule::Disabled; }

// The words of a queued command whose handler returned without ending its
// step: the command by its id and the first line of its prompt.
std::string UnendedStepCause(int id) {
  const std::string prompt = LoadString(id);
  const std::string name = prompt.substr(0, prompt.find('\n'));
  return "the queued command " + std::to_string(id) + (name.empty() ? std::string() : " (" + name + ")") +
         " returned without ending its step";
}

struct DocCommandEntry {
  int id;
  // The document's handler; none where the command's own issue brings it
  // (only the rule is the document's).
  void (CZELDoc::*handler)();
  DocCommandRule (*rule)(const DocCommandState&);
};

constexpr int kDocFileCommands[] = {57600, 57601, 57616, 57617, 57618, 57619, 57620, 57621, 57622, 57623, 57624};

const DocCommandEntry kDocCommands[] = {
    {40100, &CZELDoc::OnMakeAll, [](const DocCommandState& s) { return DocRuleOf(!s.wizard && !s.model); }},
    {40102, &CZELDoc::OnUnifyCameras,
     [](const DocCommandState& s) { return DocRuleOf(!s.busy && s.images > 0 && !s.camerasRecalculated); }},
    {40103, &CZELDoc::OnMaskAllImages,
     [](const DocCommandState& s) { return DocRuleOf(!s.wizard && !s.busy && s.included > 0); }},
    {40104, &CZELDoc::OnGenerateWireframe, [](const DocCommandState& s) { return DocRuleOf(!s.wizard && !s.busy); }},
    {40105, &CZELDoc::SetupDecimation,
     [](const DocCommandState& s) { return DocRuleOf(!s.busy && s.model && !s.decimation); }},
    {40106, &CZELDoc::OnGenerateTexture,
     [](const DocCommandState& s) { return DocRuleOf(!s.wizard && !s.busy && s.model && s.included > 0); }},
    {40004, &CZELDoc::OnAddImages,
     [](const DocCommandState& s) { return s.wizard ? DocCommandRule::Disabled : DocCommandRule::NextDecides; }},
    {40005, &CZELDoc::OnExport, [](const DocCommandState& s) { return DocRuleOf(!s.wizard && !s.busy && s.model); }},
    {40008, nullptr, [](const DocCommandState&) { return DocCommandRule::Disabled; }},
    {39008, &CZELDoc::OnCalibrateLens, [](const DocCommandState&) { return DocCommandRule::Enabled; }},
    {5059, &CZELDoc::OnSendModel,
     [](const DocCommandState& s) { return DocRuleOf(!s.wizard && !s.busy && !s.fresh && s.model); }},
    {41252, &CZELDoc::OnSendToCAD, [](const DocCommandState& s) { return DocRuleOf(s.model); }},
    {41253, &CZELDoc::OnCameraSettings, [](const DocCommandState& s) { return DocRuleOf(s.userSettings); }},
    {57602, &CZELDoc::OnFileClose, [](const DocCommandState& s) { return DocRuleOf(!s.wizard && !s.busy && !s.fresh); }},
    {57603, nullptr, [](const DocCommandState& s) { return DocRuleOf(s.modified); }},
    {40109, nullptr,
     [](const DocCommandState& s) { return s.wizard ? DocCommandRule::Disabled : DocCommandRule::NextDecides; }},
};

void DocApplyRule(CCmdUI& ui, DocCommandRule rule) {
  switch (rule) {
    case DocCommandRule::Enabled: ui.Enable(true); break;
    case DocCommandRule::Disabled: ui.Enable(false); break;
    case DocCommandRule::NextDecides: ui.ContinueRouting(); break;
  }
}

}  // namespace

void CZELDoc::SetWizardOpener(WizardKind kind, WizardOpener opener) {
  if (opener)
    DocWizardOpeners()[kind] = std::move(opener);
  else
    DocWizardOpeners().erase(kind);
}

bool CZELDoc::HasWizardOpener(WizardKind kind) { return DocWizardOpeners().count(kind) != 0; }

void CZELDoc::RegisterCommands(CCommandRouter& router) {
  UnregisterCommands();
  commandRouter_ = &router;
  const auto on = [this, &router](CommandLevel level, int id, CCommandRouter::Handler handler,
                                  CCommandRouter::UpdateHandler update) {
    router.On(level, id, std::move(handler), std::move(update));
    registeredCommands_.push_back(id);
  };
  const auto onUpdate = [this, &router](CommandLevel level, int id, CCommandRouter::UpdateHandler update) {
    router.OnUpdate(level, id, std::move(update));
    registeredCommands_.push_back(id);
  };
  const auto state = [this] {
    DocCommandState s{};
    s.wizard = HasCurrentWizard();
    s.busy = busyState_ != kBusyIdle;
    s.model = engine_.HasModel();
    s.fresh = fresh_;
    s.included = CountIncludedImages();
    s.images = engine_.GetImageCount();
    s.camerasRecalculated = engine_.GetCamerasRecalculated();
    s.userSettings = engine_.GetUsingUserIntrinsics();
    s.modified = IsModified();
    s.decimation = model_ && model_->HasDecimation();
    return s;
  };
  for (const DocCommandEntry& entry : kDocCommands) {
    const auto update = [state, rule = entry.rule](CCmdUI& ui) { DocApplyRule(ui, rule(state())); };
    if (entry.handler != nullptr)
      on(CommandLevel::Document, entry.id, [this, handler = entry.handler] { (this->*handler)(); }, update);
    else
      onUpdate(CommandLevel::Document, entry.id, update);
  }
  // The hand-over's start is only posted.
  on(CommandLevel::Document, 41251, [this] { OnHandOver(); }, {});
  // Recovery looks for undo files of an earlier run (a folder scan, so only
  // for its own command).
  on(CommandLevel::Document, 40009, [this] { OnRecoverHistory(); },
     [](CCmdUI& ui) { ui.Enable(HasLeftoverUndoFiles()); });
  // 40101 locates every photograph's camera.
  on(
      CommandLevel::Document, 40101,
      [this] {
        std::vector<CZELProjectImage*> all;
        for (const auto& item : items_) all.push_back(item.get());
        CalculateCameras(all);
      },
      [this](CCmdUI& ui) { ui.Enable(busyState_ == kBusyIdle && CountIncludedImages() > 0); });
  // The two switches carry check marks; the paint view toggles holes.
  on(CommandLevel::Document, 41116, [this] { ToggleColourNormalisation(); }, [this](CCmdUI& ui) {
    ui.Enable(busyState_ == kBusyIdle);
    ui.SetCheck(engine_.GetColourNormalisation());
  });
  onUpdate(CommandLevel::Document, 41117, [this](CCmdUI& ui) {
    ui.Enable(busyState_ == kBusyIdle);
    ui.SetCheck(engine_.GetAllowHoles());
  });
  for (int id : kDocFileCommands)
    onUpdate(CommandLevel::Document, id, [this](CCmdUI& ui) {
      if (busyState_ != kBusyIdle)
        ui.Enable(false);
      else
        ui.ContinueRouting();
    });

  // The status panes.
  // The views in use are those included that have a camera: a photograph
  // without one (the mat not found, a cancelled camera step) makes no part
  // of the wireframe or the texture.
  onUpdate(CommandLevel::Document, 40001, [this](CCmdUI& ui) {
    ui.Enable(!fresh_);
    int used = 0;
    for (int i = 0; i < engine_.GetImageCount(); ++i)
      if (!engine_.IsImageRejected(i) && engine_.IsCameraSolved(i)) ++used;
    ui.SetText(FormatString(LoadString(31004), {used, engine_.GetImageCount()}));
  });
  onUpdate(CommandLevel::Document, 40002, [this](CCmdUI& ui) {
    ui.Enable(!fresh_);
    if (engine_.HasModel() && model_)
      ui.SetText(FormatString(LoadString(31007), {static_cast<long long>(model_->GetTargetTriangles()),
                                                  static_cast<long long>(model_->GetMaximumTriangles())}));
    else
      ui.SetText(LoadString(31006));
  });
  onUpdate(CommandLevel::Document, 40003, [this](CCmdUI& ui) {
    ui.Enable(!fresh_);
    ui.SetText(LoadString(engine_.HasViewDependentTexture() ? 31011 : engine_.IsTextured() ? 31010 : 31009));
  });
  onUpdate(CommandLevel::Document, 40016, [this](CCmdUI& ui) {
    ui.Enable(true);
    ui.SetText(LoadString(engine_.HasLensCalibration() ? 31013 : 31014));
  });
}

void CZELDoc::UnregisterCommands() {
  if (commandRouter_ == nullptr || commandRouter_ != CCommandRouter::Current()) {
    commandRouter_ = nullptr;
    return;
  }
  for (int id : registeredCommands_) commandRouter_->Remove(CommandLevel::Document, id);
  registeredCommands_.clear();
  commandRouter_ = nullptr;
}

// ---- the queue

bool CZELDoc::PostNextCommand() {
  CheckGuiThread("PostNextCommand");
  if (commandQueue_.empty()) return false;
  const int id = commandQueue_.front();
  commandQueue_.pop_front();
  CCommandRouter* router = CCommandRouter::Current();
  if (router == nullptr) {
    EndRun(CStepOutcome::Cancelled());
    return true;
  }
  // A queued command that cannot start (disabled, or nobody handles it)
  // would leave the run waiting, to be resumed by some later unrelated
  // step: the run ends there instead. So does one whose handler returns
  // without ending its step (EndStep, EndRun), leaving it to a wizard or
  // keeping it open.
  const std::uint64_t step = ++stepSerial_;
  stepClaimed_ = false;
  std::weak_ptr<int> alive = lifeToken_;
  router->Post(
      id, nullptr,
      [this, alive] {
        if (alive.lock()) EndRun(CStepOutcome::Cancelled());
      },
      [this, alive, id, step] {
        if (!alive.lock() || !runActive_ || step != stepSerial_ || stepClaimed_ || HasCurrentWizard()) return;
        const std::string cause = UnendedStepCause(id);
        Trace("%s", cause.c_str());
        CStepOutcome outcome = CStepOutcome::Failed(cause);
        outcome.command = id;
        EndRun(outcome);
      });
  return true;
}

void CZELDoc::ClearCommandQueue() {
  CheckGuiThread("ClearCommandQueue");
  commandQueue_.clear();
  wireframeAfterMasking_ = false;
}

void CZELDoc::EndStep(const CStepOutcome& outcome) {
  CheckGuiThread("EndStep");
  stepClaimed_ = true;
  if (!outcome.IsDone()) {
    EndRun(outcome);
    return;
  }
  if (runActive_) runFiles_.insert(runFiles_.end(), outcome.files.begin(), outcome.files.end());
  if (!PostNextCommand() && runActive_) EndRun(outcome);
}

void CZELDoc::StartRun() {
  runActive_ = true;
  runFiles_.clear();
  PostNextCommand();
}

void CZELDoc::EndRun(CStepOutcome outcome) {
  CheckGuiThread("EndRun");
  stepClaimed_ = true;
  ClearCommandQueue();
  if (!runActive_) return;
  runActive_ = false;
  outcome.files = std::exchange(runFiles_, {});
  // The listener may start another run.
  const std::function<void(const CStepOutcome&)> listener = runListener_;
  if (listener) listener(outcome);
}

void CZELDoc::OnMakeAll() {
  if (busyState_ != kBusyIdle || HasCurrentWizard() || engine_.HasModel()) return;
  wireframeAfterMasking_ = false;
  if (items_.empty()) commandQueue_.push_back(40004);
  for (int id : {40103, 40104, 40106, 40005}) commandQueue_.push_back(id);
  StartRun();
}

// ---- wizards

bool CZELDoc::OpenWizard(WizardRequest request) {
  if (currentWizard_) return false;
  auto& openers = DocWizardOpeners();
  const auto found = openers.find(request.kind);
  // A wizard that cannot be made cannot go on with an automatic run.
  if (found == openers.end() || !found->second) {
    Trace("no opener for wizard kind %d", static_cast<int>(request.kind));
    EndRun(CStepOutcome::Failed());
    return false;
  }
  request.automatic = !commandQueue_.empty();
  // A step that fails or is cancelled leaves its wizard waiting for the
  // user: the run ends there, with that outcome.
  std::weak_ptr<int> alive = lifeToken_;
  request.onStop = [this, alive](const CStepOutcome& outcome) {
    if (alive.lock()) EndRun(outcome);
  };
  const WizardOpener opener = found->second;
  std::unique_ptr<CDocumentWizard> wizard = opener(*this, request);
  if (!wizard) {
    EndRun(CStepOutcome::Failed());
    return false;
  }
  currentWizard_ = std::move(wizard);
  return true;
}

void CZELDoc::OnWizardClosed(std::uintptr_t wizard) {
  CheckGuiThread("OnWizardClosed");
  if (!currentWizard_ || reinterpret_cast<std::uintptr_t>(currentWizard_.get()) != wizard) return;
  const bool cancelled = currentWizard_->IsCancelled();
  currentWizard_.reset();
  TakeOverOptimiser();
  EndStep(cancelled ? CStepOutcome::Cancelled() : CStepOutcome::Done());
  // A wizard often closes on no input of the user's (a press that waited
  // for its worker, an automatic Finish), after which no enabling pass
  // would come: the commands it held disabled follow their rules now.
  if (CCommandRouter* router = CCommandRouter::Current()) router->UpdateAll();
}

void CZELDoc::TakeOverOptimiser() {
  // Whichever side clears the flag takes the optimiser's result, once.
  if (!optimising_.exchange(false)) return;
  try {
    engineSteps_.takeOverOptimiser(engine_);
  } catch (const std::exception& e) {
    Trace("taking over the optimiser's result failed: %s", e.what());
  }
}

void CZELDoc::RunMaskWizard(const std::vector<CZELProjectImage*>& items) {
  if (HasCurrentWizard()) return;
  WizardRequest request;
  request.kind = WizardKind::Mask;
  request.items = items;
  OpenWizard(std::move(request));
}

void CZELDoc::OnMaskAllImages() {
  if (HasCurrentWizard()) return;
  std::vector<CZELProjectImage*> included;
  for (const auto& item : items_)
    if (!engine_.IsImageRejected(item->GetImageIndex())) included.push_back(item.get());
  if (included.empty()) return;
  ShowImageInWorkspace(included.front(), 40041);
  RunMaskWizard(included);
}

void CZELDoc::OnGenerateWireframe() {
  if (HasCurrentWizard()) return;
  const bool afterMasking = std::exchange(wireframeAfterMasking_, false);
  int enough = 2;
  try {
    enough = engine_.CheckEnoughViews();
  } catch (const std::exception& e) {
    Trace("checking the views failed: %s", e.what());
  }
  if (model_ && (enough == 0 || engine_.HasModel())) {
    WizardRequest request;
    request.kind = WizardKind::Surface;
    OpenWizard(std::move(request));
    return;
  }
  std::vector<CZELProjectImage*> unmasked;
  for (const auto& item : items_) {
    const int i = item->GetImageIndex();
    if (!engine_.IsImageRejected(i) && !engine_.HasMask(i)) unmasked.push_back(item.get());
  }
  // Auto-masking is offered once: photographs that the mask wizard it
  // offered left unmasked would be offered again for ever, and an
  // unattended run would never end.
  if (unmasked.empty() || afterMasking) {
    CZELApp::ShowInfo(35011, 30009);
    EndRun(CStepOutcome::Failed(MessageText(35011, {})));
    return;
  }
  if (!AskYesNo(35045, 30009)) {
    EndRun(CStepOutcome::Cancelled());
    return;
  }
  ShowImageInWorkspace(unmasked.front(), 40041);
  RunMaskWizard(unmasked);
  // The wireframe step runs again when the mask wizard has closed, before
  // the rest of the queue.
  commandQueue_.push_front(40104);
  wireframeAfterMasking_ = true;
}

void CZELDoc::OnGenerateTexture() {
  if (HasCurrentWizard()) return;
  if (!engine_.HasModel()) {
    CZELApp::ShowInfo(35011, 30012);
    EndRun(CStepOutcome::Failed(MessageText(35011, {})));
    return;
  }
  PostCommand(40042);
  WizardRequest request;
  request.kind = WizardKind::Texture;
  OpenWizard(std::move(request));
}

void CZELDoc::OnAddImages() {
  // Adding ends through the camera calculation of the photographs added,
  // which settles the step; nothing chosen is a cancel, and a failure while
  // they are added (no memory for the next) is the step's failure. Each
  // photograph added before it stays, and the project is marked for them.
  const std::size_t before = items_.size();
  std::vector<CZELProjectImage*> added;
  try {
    added = AddImages({});
  } catch (const std::exception& e) {
    Trace("adding photographs failed: %s", e.what());
    const std::string cause = CVGFailureCause(e, "adding the photographs");
    CStepOutcome outcome = StepFailure(35062, cause);
    outcome.photographsKept = static_cast<int>(items_.size() - std::min(before, items_.size()));
    EndStep(SettleStep(std::move(outcome)));
    return;
  }
  if (added.empty()) {
    EndStep(SettleStep(CStepOutcome::Cancelled()));
    return;
  }
  CalculateCameras(added);
}

void CZELDoc::OnRecoverHistory() {
  try {
    engine_.RecoverUndoFiles();
  } catch (const std::exception& e) {
    Trace("recovering the undo files failed: %s", e.what());
  }
  PostCommand(40042);
}

void CZELDoc::ToggleColourNormalisation() {
  engine_.SetColourNormalisation(!engine_.GetColourNormalisation());
  SetModifiedFlag();
}

void CZELDoc::ToggleAllowHoles() {
  engine_.SetAllowHoles(!engine_.GetAllowHoles());
  SetModifiedFlag();
}
