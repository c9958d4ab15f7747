#pragma once
// The project document: owns the engine facade, and runs new, open and save
// of projects, including the start of a hand-over from a list file.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/Startup.h"
#include "app/core/StoredSettings.h"
#include "app/document/DocumentWizard.h"
#include "app/document/Framework.h"
#include "app/document/ViewHints.h"
#include "app/document/ZELModel.h"
#include "app/document/ZELProjectImage.h"
#include "engine/ZEL.h"
#include "imaging/CDIBSection.h"

class CCommandRouter;
class CZELMat;
class QMimeData;

// A worker's outcome as a step's: done, kept with what it kept, cancelled,
// or failed with the text of its message and its cause (the cause alone
// without a message).
CStepOutcome StepOutcomeOf(const CWorkerOutcome& outcome);

// The engine steps that the wizards' worker threads run, replaceable so
// that the flow around them can be tried without the engine work. The
// optimisation answers how it ended (ZELStageEnd); the texture step whether
// it made a texture (false: cancelled) and whether a stop kept its merging.
struct CEngineSteps {
  std::function<ZELStageEnd(ZEL&, int qualityLevel, int maxImages, bool regenerate, bool constrainInside)>
      optimiseMesh;
  std::function<ZELTextureRun(ZEL&)> generateTexture;
  std::function<void(ZEL&)> mergeAll;
  // Takes the optimiser's result into the model.
  std::function<void(ZEL&)> takeOverOptimiser;
  // The window's handlers' engine work: the merge transformation applied to
  // a photograph's camera (-1: every top view's), and the cameras solved
  // again from the markers (whether any moved).
  std::function<void(ZEL&, int image)> applyAlignmentTransform;
  std::function<bool(ZEL&, int image, int filter)> updateCamerasFromMarkers;
};

// A printed figure of a document: the calibration mat, or the lens grid. The
// printing room makes them (app/printing/MatView.cpp), in the locale's units,
// and the shell installs its maker when the program starts (without it,
// MakePrintedFigure throws std::logic_error).
std::shared_ptr<CZELMat> MakePrintedFigure(bool lensGrid);
void SetPrintedFigureMaker(std::shared_ptr<CZELMat> (*maker)(bool lensGrid));

class CZELDoc : public CFrameworkDocument, public CZELProjectImageOwner {
public:
  CZELDoc();
  ~CZELDoc() override;

  using CFrameworkDocument::UpdateAllViews;
  // The item interface: a hint to every view but sender (a view, or none).
  void UpdateAllViews(const void* sender, int hint, CZELProjectImage* item) override;

  // A number of this document alone within the process: documents are
  // counted as they are made.
  std::uint64_t GetSerial() const { return serial_; }

  ZEL& GetEngine() { return engine_; }
  const ZEL& GetEngine() const { return engine_; }

  void SetModifiedFlag(bool modified = true) override;
  bool IsModified() const override { return CFrameworkDocument::IsModified(); }
  // Gives the engine the factory settings; the project counts as modified
  // exactly when a setting changed.
  bool ResetSettings();
  // Gives the engine value through its setter set unless its getter get
  // already answers it, and then marks the project modified; true when the
  // setting changed.
  template <typename Get, typename Set, typename Value>
  bool ChangeEngineSetting(Get get, Set set, const Value& value) {
    if (!SetEngineSetting(engine_, get, set, value)) return false;
    SetModifiedFlag();
    return true;
  }
  // Not touched since the last reset.
  bool IsFresh() const { return fresh_; }
  // A project file is being read in (OnOpenDocument): the image rows that
  // arrive are the project's, not images the user adds.
  bool IsOpeningProject() const { return openingProject_; }

  // Deletes the temporary hand-over files, removes every item (last first,
  // each after hint 3), ends a busy state and leaves the project fresh; the
  // engine keeps its images.
  void ResetProject();
  void DeleteContents() override;
  bool OnNewDocument() override;
  bool OnOpenDocument(const std::filesystem::path& path) override;
  bool OnSaveDocument(const std::filesystem::path& path) override;
  // The save as a step's outcome: done with the project file, or failed
  // with the cause of the refusal alone (empty when it gave none), after
  // message 35023 has told it.
  CStepOutcome SaveDocumentStep(const std::filesystem::path& path);
  bool TakesPathOnOpen(const std::filesystem::path& path) const override { return !IsHandOverList(path); }

  // The next new project is made without asking for photographs.
  void SetSkipImageDialog(bool skip) { skipImageDialog_ = skip; }
  bool GetSkipImageDialog() const { return skipImageDialog_; }

  // The list file of the hand-over, later its folder.
  void SetHandOverPath(const std::filesystem::path& path) { handOverPath_ = path; }
  const std::filesystem::path& GetHandOverPath() const { return handOverPath_; }

  int GetBusyState() const { return busyState_; }
  void SetBusyState(int state);
  // A wizard works on the project.
  virtual bool HasCurrentWizard() const { return currentWizard_ != nullptr || modalWizardRunning_; }
  CDocumentWizard* GetCurrentWizard() const { return currentWizard_.get(); }
  // A wizard has closed ("ZEL Wizard Closed" to the main window, wparam the
  // CDocumentWizard): the current one is deleted, the optimiser's result
  // taken over when still pending, and the queue goes on (or is cleared
  // when the wizard was cancelled). Any other pointer is ignored.
  virtual void OnWizardClosed(std::uintptr_t wizard);
  // The opener of a kind of wizard, for every document (GUI thread); an
  // empty function removes it. Without an opener no wizard of the kind
  // opens.
  static void SetWizardOpener(WizardKind kind, WizardOpener opener);
  static bool HasWizardOpener(WizardKind kind);

  // ---- the model object: one for every new, opened or handed-over
  // project; none only while the project is reset
  CZELModel* GetModel() const { return model_.get(); }
  CEngineSteps& EngineSteps() { return engineSteps_; }
  // Calls of the document's state changes made off the GUI thread (each is
  // also traced); stays 0 in a sound program.
  int OffThreadCalls() const { return offThreadCalls_.load(); }

  // ---- commands and the automatic command queue
  // The document's commands at the document level of router (made at
  // construction with the current router, removed at destruction).
  void RegisterCommands(CCommandRouter& router);
  // The ids it registered there, in order (a handler or an enabling rule).
  const std::vector<int>& RegisteredCommands() const { return registeredCommands_; }
  const std::deque<int>& GetCommandQueue() const { return commandQueue_; }
  // Posts the first queued command to the main frame; false when the queue
  // is empty. Its step ends by EndStep or EndRun, or is left to the wizard
  // it opened (or kept open); a handler that returns without any of these
  // ends the run with a failure that names the command.
  bool PostNextCommand();
  // Drops the queued steps; the run itself ends by EndRun.
  void ClearCommandQueue();
  // A run: the steps Make All (or a hand-over) queued, from the first until
  // one of them fails or is cancelled, or the last has ended. Whoever
  // started it hears how it ended, once: the outcome of the step that ended
  // it, with the files the run's export wrote.
  bool IsRunActive() const { return runActive_; }
  void SetRunListener(std::function<void(const CStepOutcome&)> listener) { runListener_ = std::move(listener); }
  // The one place where a processing step ends: does what the step's
  // outcome means to the project, and returns it as it ended.
  //  - Done: the step's change is committed (its history entry joins the
  //    history) and the project is marked modified, unless the step says it
  //    changed nothing (CStepOutcome::Unchanged);
  //  - Kept: the same, and the status bar says what was kept;
  //  - Cancelled: the step's change is put back (the project, the history
  //    and the modified flag as they were before it); the cameras or masks
  //    it made for photographs (photographsKept) stay by design, and mark
  //    the project;
  //  - Failed: the same, and the user is told why (its message and cause).
  // change is the step's way back when the step runs on the GUI thread
  // (CZELModel::Change); a step that ran on a worker committed or put back
  // its engine work there (ZELModelStep), and comes here without one. A
  // commit that fails makes the step a failure with failureMessage.
  CStepOutcome SettleStep(CStepOutcome outcome, CZELModel::Change* change = nullptr, int failureMessage = 0);
  // A step of the queue has ended: done, the next queued step follows (none
  // left: the run has ended well); failed or cancelled, the run ends.
  void EndStep(const CStepOutcome& outcome);
  // The queued step that runs goes on after its command's handler has
  // returned (its work was handed on, to end later by EndStep or EndRun):
  // the queue waits for it.
  void KeepStepOpen() { stepClaimed_ = true; }
  // Drops the queued steps and ends the run, when one is active, with the
  // outcome (the files its export wrote added).
  void EndRun(CStepOutcome outcome);
  // Make All: Add Images (without photographs), Mask All, Wireframe,
  // Texture and Export, then the first of them.
  void OnMakeAll();
  void OnAddImages();
  // The cameras recalculated to one focal length, once; photographs of
  // unknown size are loaded first (those that fail are rejected). False
  // when a cancel stopped the loading: nothing is recalculated, and no
  // photograph is rejected for the cancel.
  void OnUnifyCameras();
  bool UnifyCameras();
  void OnMaskAllImages();
  void RunMaskWizard(const std::vector<CZELProjectImage*>& items);
  // The mask wizard's step: the threshold and colour normalisation stored
  // when they differ, then ProcessMasks(items, true, remask).
  // The step ends through SettleStep: done, it marks the project when it
  // made or cleared a mask; cancelled or failed (the failure's words are
  // the outcome's), each photograph keeps the mask made for it before, and
  // the project is marked for them.
  bool AutoMaskImages(const std::vector<CZELProjectImage*>& items, float threshold, bool normalise, bool remask);
  CStepOutcome AutoMaskImagesStep(const std::vector<CZELProjectImage*>& items, float threshold, bool normalise,
                                  bool remask);
  // Clears the items' masks, a step that ends through SettleStep as the
  // mask step does (a failure shows 35062 with its cause).
  void UnmaskImages(const std::vector<CZELProjectImage*>& items);
  // False when cancelled. A photograph that cannot be read or masked for
  // want of memory ends the step: CVGException naming memory and the
  // photograph, with no photograph rejected for it. made (when given)
  // counts the photographs whose mask was made or cleared.
  bool ProcessMasks(const std::vector<CZELProjectImage*>& items, bool mask, bool remask, int* made = nullptr);
  bool CleanMasks(const std::vector<CZELProjectImage*>& items);
  void OnGenerateWireframe();
  void OnGenerateTexture();
  // The wireframe wizard's surface step (GUI thread); the step's outcome
  // with the words of its failure.
  bool GenerateSurface(double decimationThreshold, int maxTriangles, float maxSurfaceError);
  CStepOutcome GenerateSurfaceStep(double decimationThreshold, int maxTriangles, float maxSurfaceError);
  // The optimisation in two halves: the engine step on the wireframe
  // wizard's worker (history entry, optimiser, its result taken over by
  // whichever side clears the optimising flag), then on the GUI thread the
  // modified flag. A failed step leaves the project as it was before it,
  // with nothing taken over and no history entry; it gives message 35092
  // with its cause (for a want of memory, the number of images), shown by
  // the GUI half with the model as it was; the step's outcome
  // (StepOutcomeOf) tells the queue.
  // A stop after the optimiser stored a mesh keeps it (kept, said on the
  // status bar); one before it is cancelled, with the project as it was.
  CWorkerOutcome OptimiseMeshWork(int qualityLevel, int maxImages, bool regenerate, bool constrainInside);
  bool OptimiseMeshFinished(const CWorkerOutcome& outcome);
  CStepOutcome OptimiseMeshFinishedStep(const CWorkerOutcome& outcome);
  bool IsOptimising() const { return optimising_.load(); }
  // The detail levels of the model, unless busy or optimising.
  void SetupDecimation();
  // Texture generation in three halves: the changed settings stored (GUI
  // thread), the engine step (worker), then the model refreshed and the
  // copied view forgotten, or 35009 (GUI thread).
  void GenerateTextureBegin(int mapSize, bool boosting, bool toneCorrection);
  CWorkerOutcome GenerateTextureWork();
  bool GenerateTextureFinished(const CWorkerOutcome& outcome);
  CStepOutcome GenerateTextureFinishedStep(const CWorkerOutcome& outcome);
  // The merge of the top views in three halves: the top views other than
  // keep (and those without a mask) rejected for the moment (GUI thread;
  // returns their items); MergeAll with the area weighting (worker); the
  // listed items included again and 35029 on failure (GUI thread).
  std::vector<CZELProjectImage*> MergeImagesBegin(CZELProjectImage* keep);
  CWorkerOutcome MergeImagesWork(float areaWeighting);
  // The alignment's step settled (SettleStep), the views held back put
  // back; returns the outcome it was settled with.
  CStepOutcome MergeImagesFinished(const CWorkerOutcome& outcome, const std::vector<CZELProjectImage*>& rejected);
  // The merge transformation applied to item's camera (none: to every top
  // view); their orientations renewed. Whole or not at all: a failure part
  // way leaves the project as it was and shows 35062 with its cause.
  void RealignImages(CZELProjectImage* item);
  // Paints the photograph into the texture (35033 without a camera, 35032
  // when not used for texture). A painting that fails (35025) leaves the
  // model and its texture as they were, without a history entry.
  virtual void DropView(CZELProjectImage* item);
  // Renders the textured model as the model view shows it (width x height,
  // from eye along direction) into the copied view and puts it on the
  // clipboard; a view that matches the model-view image's camera takes that
  // photograph's camera and field of view. context is registered with the
  // engine for the render.
  virtual void CopyViewForTextureEditing(int width, int height, const double eye[3], const double direction[3],
                                 const double up[3], int viewWidth, int viewHeight, CVGRenderer* context = nullptr);
  // The edited copy of the model view back into the texture: from data (or
  // the clipboard when none). 35018 without a picture, 35019 of another
  // size than the copied view, or when the paste fails (the texture then
  // as it was, without a history entry).
  bool PasteTextureFromClipboard(const QMimeData* data = nullptr);
  // The last model view copied for editing (rows as the engine renders
  // them); the flag is set by a successful copy.
  CDIBSection& GetCopiedView() { return copiedView_; }
  bool HasCopiedView() const { return copiedViewSet_; }
  void SetCopiedViewFlag(bool set) { copiedViewSet_ = set; }
  // Camera settings (dialog 863); only a changed value is written back.
  // Whole or not at all: a failure part way (the lens values written, the
  // cameras not all moved) leaves the project as it was and shows 35062
  // with its cause.
  void OnCameraSettings();

  // ---- export
  // Asks for the file, its type and the qualities with the export dialog,
  // stores changed qualities (marking the project modified), asks before
  // replacing each texture file the export writes, and exports the model
  // through the engine; then, when asked to, opens the file with the
  // desktop's program (35015 when that fails; the export still counts).
  // eye, direction and up (three doubles each) are the viewer's camera: with
  // all three the dialog offers the current orientation. True when the export
  // ran to its end; false on Cancel, or after 35010 for a refused question or
  // a failed export (which leaves earlier files as they were). The model
  // object's lock is held while the engine writes. The export is a step of
  // the queue (EndStep): a run hears how it ended.
  bool ExportModel(CZELModel* model, const double* eye = nullptr, const double* direction = nullptr,
                   const double* up = nullptr);
  // The same as a step's outcome: done with the files it wrote (the model,
  // then its texture maps), failed with the text of 35010, or cancelled.
  CStepOutcome ExportModelStep(CZELModel* model, const double* eye = nullptr, const double* direction = nullptr,
                               const double* up = nullptr);
  // Export (40005): ExportModel without an orientation, when idle and a
  // model exists.
  void OnExport();
  // Send to CAD (41252): the model as VRML with its texture in a new private
  // folder, every file of it listed as a temporary file (the model first),
  // then the send-to-CAD dialog on the model file. 35010 when the export
  // fails (no dialog then).
  void OnSendToCAD();
  void OnRecoverHistory();
  void ToggleColourNormalisation();
  void ToggleAllowHoles();

  // ---- lens calibration, for the lens calibration wizard
  // With addImages: the grid photographs chosen (the engine's list starts
  // again), false on Cancel. Without: CalibrateLensStep(failed).IsDone().
  bool CalibrateLens(bool addImages, const std::function<void()>& failed = {});
  // The calibration over the grid photographs, ended through SettleStep:
  // done, the staged calibration waits to be applied; failed, 35041 with
  // failed called first, so that the caller's page shows the failure while
  // the message is up; cancelled, nothing said and nothing changed.
  CStepOutcome CalibrateLensStep(const std::function<void()>& failed = {});
  void ApplyLensCalibration();
  // The grid photograph index (taken cyclically) in a preview box of height
  // size and its correction; the photograph's file name.
  std::string CorrectCalibrationImage(int& index, int size, ZELPrivateData::RGBImage& preview,
                                      ZELPrivateData::RGBImage& corrected);
  // The lens-corrected temporary copies are removed (and the calibration
  // they came from forgotten).
  void DeleteCorrectedImages();
  // Save proposes "calibration.txt" (35042 on failure); load is true when a
  // file was read (35043 on failure).
  void SaveLensCalibration();
  bool LoadLensCalibration();

  // ---- the image list; item n stands for engine image n
  const std::vector<std::unique_ptr<CZELProjectImage>>& GetImageItems() const { return items_; }
  CZELProjectImage* GetImageItem(int index) const;
  // The item with the id (CZELProjectImage::GetId), or none once it has
  // left the list.
  CZELProjectImage* FindImageById(std::uint64_t id) const;
  // The engine adds the photograph; its new item is announced with hint 2.
  bool AddImageFile(const std::filesystem::path& path);
  // Each item after hint 3; then hint 4 with the current item (or none) and
  // the order is renewed.
  void DeleteImages(const std::vector<CZELProjectImage*>& items);
  // step +2 highest, +1 higher, -1 lower, -2 lowest, 0 automatic.
  void ChangeImagePriority(int step, const std::vector<CZELProjectImage*>& items);
  // Ranks from the engine's priorities: rank 0 is the highest priority and,
  // among equal priorities, the later image.
  void UpdateImageOrder();
  CZELProjectImage* GetCurrentImageItem() const;
  int CountIncludedImages() const;
  // False when the item and another included image both have a known size
  // and the sizes differ.
  bool IsImageSizeConsistent(const CZELProjectImage* item) const;
  // Makes the item's photograph current; when stopAsking is given and set,
  // a missing photograph fails at once. True when it is (or was) current.
  // A run with a stop-asking flag asks about each missing photograph once
  // an open (askedPhotographs_); with askAgain it asks whatever was
  // answered before. Only a photograph whose file is missing or cannot be
  // read is asked about (and rejected when the user finds none): one that
  // cannot be read for want of memory throws std::bad_alloc, with nothing
  // asked or rejected.
  bool MakeImageCurrent(CZELProjectImage* item, bool* stopAsking, bool force, bool askAgain = false);
  bool MakeImageCurrent(CZELProjectImage* item) override { return MakeImageCurrent(item, nullptr, false); }
  // Reject marks each photograph rejected. Include takes back each one
  // unless it is rejected and of another size than the project (35003 once);
  // with warn, an included photograph without a camera shows 33011.
  void SetImagesRejected(const std::vector<CZELProjectImage*>& items, bool reject, bool warn);
  // Geometry is the engine's silhouette path, texture its image path: a
  // wanted slot that is empty takes the other slot's file, an unwanted slot
  // is cleared.
  void SetImageUse(const std::vector<CZELProjectImage*>& items, bool geometry, bool texture);
  void SetImagesTopView(const std::vector<CZELProjectImage*>& items, bool topView);

  // ---- camera and projection queries for the views
  void GetProjectImageSize(int& width, int& height) override;
  // The longer side of the item's display size (or of the project size)
  // scales to 1, the shorter to its ratio.
  void GetImageAspectScale(double& xScale, double& yScale, const CZELProjectImage* item) const;
  // The current item when its size is known and its camera located, else
  // the first such item, else none.
  CZELProjectImage* GetReferenceImage() const;
  // Focal length over the larger side of the item (or the reference image,
  // or the lens over its CCD size).
  double GetFocalLength(const CZELProjectImage* item) const;
  // The principal point of the item (or the reference image) in -1..1;
  // false and 0, 0 without an image.
  bool GetPrincipalPoint(double& x, double& y, const CZELProjectImage* item) const;
  // The larger of the vertical and horizontal angles, in degrees.
  double GetFieldOfView(double aspect, const CZELProjectImage* item, bool useItemSize) const;
  // The item whose camera looks most nearly along direction, within 45
  // degrees; else none.
  CZELProjectImage* FindImageForViewDirection(const double direction[3]) const;
  void SetModelViewImage(CZELProjectImage* item) { modelViewImage_ = item; }
  // None when that item has left the list.
  CZELProjectImage* GetModelViewImage() const;
  // The item takes the view's camera; hint 13 to every view but the sender.
  void SetImageCameraFromView(CZELProjectImage* item, const double position[3], const double target[3],
                              const double up[3], CFrameworkView* sender);
  // Locates the cameras of the items from the mat (30538 once for a first
  // batch of large photographs, 35006 when the mat is not found); the next
  // queued command follows, or the queue is cleared when cancelled. False
  // when cancelled, and when a photograph could not be read or searched for
  // the mat for want of memory: the step fails (35074 with the photograph
  // and what it was for), and no photograph is marked without the mat.
  bool CalculateCameras(const std::vector<CZELProjectImage*>& items) override;

  // ---- new projects, adding photographs and the virtual silhouette
  // A new project: the framework's new step; then, unless the skip flag was
  // set (it is cleared), AddImages(imageList), and false when it added
  // nothing. Posts 40041, and 40101 when the project has photographs.
  bool StartNewProject(const std::string& imageList);
  // Adds photographs: imageList is a comma-separated ready selection (a
  // folder then names in it, or full paths); empty asks with the file
  // dialog. The first photograph of an empty project, outside a hand-over,
  // is checked for a known lens. Returns the new items.
  std::vector<CZELProjectImage*> AddImages(const std::string& imageList);
  // Starts the lens-calibration wizard in mode (1 from the menu, else the
  // mode of the lens check) on an empty project: a project with images is
  // closed first, and nothing starts when the user keeps it. The wizard runs
  // modally inside its opener; its end is handled once the opener returns.
  virtual void RunLensCalibrationWizard(int mode);
  // 39008.
  void OnCalibrateLens() { RunLensCalibrationWizard(1); }
  // Starts the alignment wizard on the items (the image list's 40109) with
  // the merge transformation reset; 35027 when no wizard could be made for
  // them. Nothing happens while another wizard runs.
  virtual void RunAlignWizard(const std::vector<CZELProjectImage*>& items);
  // Set by the lens-calibration wizard while it runs: the figure to print
  // is then the lens grid.
  void SetLensWizardRunning(bool running) { lensWizardRunning_ = running; }
  bool IsLensWizardRunning() const { return lensWizardRunning_; }

  // ---- the printed figures, in the locale's units (inches in the U.S.
  // measurement system, else millimetres)
  CZELMat& GetMat() { return *mat_; }
  CZELMat& GetLensGridMat() { return *lensGridMat_; }
  // The lens grid while the lens-calibration wizard runs, else the mat.
  CZELMat& GetMatToPrint();
  // A hand-over from the image-editor plug-in is live.
  void SetHandOverLive(bool live) { handOverLive_ = live; }
  bool IsHandOverLive() const { return handOverLive_; }
  // The hand-over folder holds its lock file: the plug-in still waits.
  bool HandOverLockExists() const;
  // The image names taken from the hand-over list.
  const std::vector<std::string>& GetHandOverNames() const { return handOverNames_; }
  // Takes the hand-over (41251) from the list file at the hand-over path:
  // a new project, the lock file, the listed images and the automatic run
  // (cameras, wireframe, texture, Exit). An unreadable list does nothing; a
  // list whose first line is not its own folder, or a folder where the lock
  // cannot be made, is refused with a message.
  void OnHandOver();
  // While the plug-in waits: Send Model (the model, its maps and the script
  // written before the lock goes; a failure shows 35061 and stops the
  // close), Close and Don't Send, or Cancel (false). Otherwise the save
  // question.
  bool SaveModified() override;
  // Close (57602): the save question, a hand-over whose plug-in has gone
  // tidied, then a new empty project; false when the close was stopped.
  virtual bool EndHandOverAndNewProject();
  void OnFileClose() { EndHandOverAndNewProject(); }
  // The program ends without a question (a termination signal): a hand-over
  // the plug-in waits for ends as Close and Don't Send would end it, the
  // project counts as saved, and the settings are stored as at the close.
  // The project itself stays as it is.
  void EndWithoutQuestions();
  // Send to the image editor (5059): during a live hand-over ends it;
  // otherwise dialog 852 and the model with its script beside it, the editor
  // started on the script (35061 on failure).
  void OnSendModel();
  // Photographs are being added to a project that had none.
  bool IsFirstBatch() const { return firstBatch_; }
  // Adds an image of the model seen from eye along direction, through the
  // camera of the model-view image (its field of view and principal point)
  // at the project's image size, and makes it current. context is
  // registered with the engine for the render.
  bool CreateSilhouetteFromView(const double eye[3], const double direction[3], const double up[3],
                                CVGRenderer* context = nullptr);
  // The window numbers in the titles of the views' outermost frames.
  void UpdateFrameCounts();

  // ---- thumbnails, pixels, the workspace and markers
  // Makes each item current in turn under the cancellable progress window
  // (32002 asked on Cancel); the items from the cancelled one on stay
  // unloaded. A run that was not cancelled, in a project without a model,
  // ends with the first item's cameras recalculated from the markers, only
  // where no camera links exist (filter -2). afterOpen: the open's own
  // load, which goes on with the open's run (a Cancel of the open's
  // question for a missing photograph holds for it too, and a photograph
  // already asked about is not asked about again). Otherwise the load is
  // the user's: it asks about every photograph still missing, whatever was
  // answered before, until its own Cancel.
  void LoadThumbnails(const std::vector<CZELProjectImage*>& items, bool afterOpen = false);
  // The items of unknown size go through LoadThumbnails; their number.
  int LoadMissingThumbnails(const std::vector<CZELProjectImage*>& items, bool afterOpen = false);
  // True once after each open that succeeded, for the Load Thumbnails that
  // the open posted (false again once it has run or was refused): that load
  // is the open's own and asks nothing of its own.
  bool TakeOpenThumbnailLoad() { return std::exchange(openThumbnailLoad_, false); }
  // Reads the file into the engine's one file image (pixels RGB, valid until
  // the next call); false when it cannot be read. Release empties it.
  bool LoadImagePixels(const std::filesystem::path& path, unsigned char*& pixels, int& width, int& height);
  void ReleaseImagePixels();
  // The image texturing uses for the item (its model silhouette) in a
  // 24-bit bitmap; false when it cannot be made.
  bool GetImageAsDIB(const CZELProjectImage* item, CDIBSection& dib);
  // page 40041 mask, 40043 markers, 40042 model, anything else chooses: the
  // model for a top view of a project with a model, else the marker page
  // when the workspace shows it, else the mask page.
  void ShowImageInWorkspace(CZELProjectImage* item, int page);
  // Set by the alignment wizard while it runs (cleared with an empty
  // function): the model page hands it the image to show, none first.
  void SetAlignmentImageShower(std::function<void(CZELProjectImage*)> shower) {
    alignmentImageShower_ = std::move(shower);
  }
  // The engine's point cloud of markers shared by images; true when it has
  // a point (the pointers are null otherwise).
  bool HasMarkerSets();
  bool GetMarkerSets(int& count, ZELFloatVector3*& positions, ZELFloatVector3*& normals,
                     ZEL::RGBPixel*& colours);
  // Asks 33020; on Yes marker max(a, b) becomes min(a, b) in every image
  // that holds it, then the cameras are recalculated from all markers.
  // False when either is -1, one image holds both, or the user says No.
  bool MergeMarkers(int a, int b);

protected:
  // The item recalculates the cameras from its markers (filter -1 all, -2
  // only without camera links, else a marker id); hint 17 when they changed.
  virtual void RecalculateCamerasFromMarkers(CZELProjectImage* item, int filter);
  // The marker solve of an item (the Edit Markers page, the load of
  // photographs), a step that ends through SettleStep: done, marked when a
  // camera moved or the camera settings changed (the solve after a load, -2,
  // only for the camera settings); cancelled (the camera
  // settings' dialog cancelled after a failed solve) or failed (35062 with
  // its cause), the cameras and settings as they were before it.
  void UpdateCamerasFromMarkers(CZELProjectImage* item, int n) override;

private:
  std::function<void(CZELProjectImage*)> alignmentImageShower_;

  // One photograph copied beside a saved project.
  struct HandOverCopy {
    int index = -1;
    std::filesystem::path source;
    std::filesystem::path copy;
    std::filesystem::path maskCopy;
    bool fromHandOver = false;  // the project is repointed to the copy
    CVGString oldImagePath;
    CVGString oldSilhouettePath;
  };
  bool SendModelToHandOver(bool paintReady);
  void EndHandOver();
  // Deletes the listed images and masks lying in the hand-over folder (with
  // keepReferenced, not those the project uses) and the list.
  void TidyHandOverFiles(bool keepReferenced);
  // Before a save: the photographs copied beside the project, each
  // verified; the hand-over images under a free name, the project pointed
  // at the copies. False (nothing left) when one could not be copied.
  bool CopyHandOverImages(const std::filesystem::path& projectPath, std::vector<HandOverCopy>& copies);
  void UndoHandOverCopies(std::vector<HandOverCopy>& copies);
  // After the save: when the plug-in had gone, its files are deleted and
  // the hand-over ends.
  void FinishHandOverSave(const std::filesystem::path& projectPath, bool lockWasGone,
                          const std::vector<HandOverCopy>& copies);

private:
  void Hint(long hint, CFrameworkObject* object = nullptr, CFrameworkView* sender = nullptr) {
    CheckGuiThread("view hint");
    CFrameworkDocument::UpdateAllViews(sender, hint, object);
  }
  // Counts (and traces) a state change made off the GUI thread.
  void CheckGuiThread(const char* where) const;
  // A new model object for the project, announced with hint 9.
  void MakeModel();
  // Starts a run of the queued steps (EndRun ends it): the first is posted.
  void StartRun();
  void UnregisterCommands();
  // Opens a wizard of the request's kind as the current one; false when it
  // could not be made.
  bool OpenWizard(WizardRequest request);
  // The optimiser's result taken over by whichever side clears the flag.
  void TakeOverOptimiser();

  // The item's place in the list, -1 when it is not in it.
  int IndexOf(const CZELProjectImage* item) const;
  // A new item for engine image index, announced with hint 2.
  void AppendItem(int index);
  // Appends item to the list, unannounced.
  void PushItem(std::unique_ptr<CZELProjectImage> item);

  const std::uint64_t serial_;
  ZEL engine_;
  std::shared_ptr<CZELMat> mat_;
  std::shared_ptr<CZELMat> lensGridMat_;
  bool lensWizardRunning_ = false;
  // A modal wizard runs inside its opener: it is the current wizard then,
  // but the document holds it only once the run has returned, so that
  // nothing can delete it mid-run.
  bool modalWizardRunning_ = false;
  std::vector<std::unique_ptr<CZELProjectImage>> items_;
  // The place of each item in items_.
  std::unordered_map<const CZELProjectImage*, int> itemIndex_;
  int busyState_ = kBusyIdle;
  bool openingProject_ = false;
  // The Load Thumbnails posted by the last open has not run yet.
  bool openThumbnailLoad_ = false;
  // The stop-asking flag of the open's run: Cancel was answered to its
  // question for a missing photograph.
  bool openStopAsking_ = false;
  // The items whose missing photograph an automatic run (one with a
  // stop-asking flag) has asked about since the project was opened or
  // made: no later such run asks about them again.
  std::set<std::uint64_t> askedPhotographs_;
  const CZELProjectImage* modelViewImage_ = nullptr;
  std::filesystem::path handOverPath_;
  std::vector<std::string> handOverNames_;
  bool skipImageDialog_ = true;
  bool fresh_ = true;
  bool handOverLive_ = false;
  bool firstBatch_ = false;
  std::unique_ptr<CZELModel> model_;
  std::unique_ptr<CDocumentWizard> currentWizard_;
  std::deque<int> commandQueue_;
  bool runActive_ = false;
  // The last step the queue posted, and whether it has ended (EndStep,
  // EndRun) or was kept open (KeepStepOpen) since.
  std::uint64_t stepSerial_ = 0;
  bool stepClaimed_ = true;
  // The files the run's export wrote.
  std::vector<std::filesystem::path> runFiles_;
  std::function<void(const CStepOutcome&)> runListener_;
  // The wireframe step put itself back in the queue behind the mask wizard
  // that it offered: when it runs again, it offers no second time.
  bool wireframeAfterMasking_ = false;
  std::atomic<bool> optimising_{false};
  CDIBSection copiedView_;
  bool copiedViewSet_ = false;
  CEngineSteps engineSteps_;
  CCommandRouter* commandRouter_ = nullptr;
  std::vector<int> registeredCommands_;
  mutable std::atomic<int> offThreadCalls_{0};
  // Lives as long as the document: posted calls back check it.
  std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};
