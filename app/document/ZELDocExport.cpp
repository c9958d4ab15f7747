// The document's export driver, and the model sent to the CAD program.

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/FileHelpers.h"
#include "app/core/Launcher.h"
#include "app/core/ProgressWindow.h"
#include "app/core/Prompter.h"
#include "app/core/StoredSettings.h"
#include "app/core/TemporaryFiles.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "core/CVGFileFailure.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "export/ZELCADExport.h"
#include "export/ZELModelExport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExportTypeCOLLADA = 9;
constexpr int kExportType3DS = 3;
// COLLADA goes out as variant 1 (in the type word's upper half).
constexpr std::uint32_t kExportCOLLADAVariantOne = 0x10000u;

}  // namespace

bool CZELDoc::ExportModel(CZELModel* model, const double* eye, const double* direction, const double* up) {
  // The export is a step of a run (Make All's last): the queue hears how it
  // ended.
  CStepOutcome outcome = ExportModelStep(model, eye, direction, up);
  outcome.command = 40005;
  EndStep(outcome);
  return outcome.IsDone();
}

CStepOutcome CZELDoc::ExportModelStep(CZELModel* model, const double* eye, const double* direction,
                                      const double* up) {
  CheckGuiThread("ExportModel");
  const bool orientationAvailable = eye != nullptr && direction != nullptr && up != nullptr;
  ExportRequest ask;
  ask.startName = GetPathName().empty() ? fs::path("untitled.zel") : GetPathName();
  ask.textured = engine_.IsTextured();
  ask.orientationAvailable = orientationAvailable;
  const std::optional<ExportChoice> choice = CZELApp::Prompter().ChooseExport(ask);
  if (!choice) return CStepOutcome::Cancelled();

  // The viewer's vectors as the writers take them, three floats each.
  std::array<std::array<float, 3>, 3> orientation{};
  const bool oriented = orientationAvailable && choice->useCurrentOrientation && choice->type != kExportType3DS;
  if (oriented) {
    const double* const vectors[3] = {eye, direction, up};
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) orientation[v][k] = static_cast<float>(vectors[v][k]);
  }
  const fs::path exportPath = choice->path;
  const fs::path texturePath = ReplaceExtension(exportPath, ".jpg");
  if (ApplyExportQualities(engine_, choice->textureQuality, choice->geometryQuality)) SetModifiedFlag();

  bool done = false;
  std::vector<fs::path> written;
  std::string cause;  // why the export failed, when it threw
  {
    CWaitCursor wait;
    const std::unique_ptr<CProgressWindow> progress = OpenProgressWindow(30003, 0);
    try {
      CVGIntervalProgressReporter step("");
      step.NextInterval(100);
      // Exactly the texture files this export writes are asked about.
      bool confirmed = true;
      const std::vector<fs::path> textures = ZELExportTextureFiles(
          exportPath, texturePath, static_cast<int>(engine_.Data().textureMaps.size()), engine_.IsTextured());
      for (const fs::path& name : textures)
        if (!ConfirmOverwrite(name, 30003)) {
          confirmed = false;
          break;
        }
      if (confirmed) {
        ZELExportRequest request;
        request.OutputPath = exportPath;
        request.TexturePath = texturePath;
        request.TypeWord = static_cast<std::uint32_t>(choice->type);
        if (choice->type == kExportTypeCOLLADA) request.TypeWord |= kExportCOLLADAVariantOne;
        if (oriented) {
          request.OrientationA = orientation[0].data();
          request.OrientationB = orientation[1].data();
          request.OrientationC = orientation[2].data();
        }
        request.PerMapTextures = true;
        {
          // No worker replaces the model while the engine writes it.
          std::unique_ptr<CZELModelLock> lock = model != nullptr ? model->Lock() : nullptr;
          engine_.ExportModel(request);
        }
        written.push_back(exportPath);
        written.insert(written.end(), textures.begin(), textures.end());
        const fs::path launchPath = exportPath;
        if (!CVGProgressManager::Instance().IsCancelled() && choice->launchViewer) {
          Trace("LAUNCHING %s", launchPath.string().c_str());
          if (!CZELApp::Launcher().OpenWithDesktop(launchPath)) CZELApp::ShowError(35015);
        }
        done = true;
      }
    } catch (const std::exception& e) {
      Trace("export failed: %s", e.what());
      // The cause names the file: the one a file failure names (the model
      // or a texture map beside it), else the model.
      cause = CVGFailureTextNaming(exportPath, e);
    }
    progress->Close();
  }
  if (done) return CStepOutcome::Done(std::move(written));
  CZELApp::ShowError(35010, 0, std::nullopt, cause);
  return CStepOutcome::Failed(MessageText(35010, {}, cause));
}

void CZELDoc::OnExport() {
  if (busyState_ != kBusyIdle || !engine_.HasModel()) return;
  ExportModel(model_.get());
}

void CZELDoc::OnSendToCAD() {
  CheckGuiThread("OnSendToCAD");
  ZELCADExport written;
  try {
    CWaitCursor wait;
    written = ExportModelForCAD(engine_);
  } catch (const std::exception& e) {
    Trace("export for the CAD program failed: %s", e.what());
    CZELApp::ShowError(35010, 0, std::nullopt, e.what());
    return;
  }
  for (const fs::path& file : written.files) AddTemporaryFile(file);
  DialogValues values;
  values.texts = {written.model.string()};
  CZELApp::Prompter().RunDialog(kDialogSendToCAD, values);
}
