#pragma once
// Every modal choice of the program goes through one prompter: message
// boxes, file dialogs by type code, the export dialog and the small dialogs
// addressed by id. The program installs one that shows Qt windows; tests
// install a scripted one.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;
class ZEL;

enum class MessageKind { Error, Info, Question };
enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel, Ignore };

struct MessageRequest {
  MessageKind kind = MessageKind::Info;
  int textId = 0;
  int titleId = 0;
  std::vector<std::string> args;  // the inserts the text was formatted with
  std::string text;               // the formatted text, the cause on a line after it
  std::string cause;              // why, for a failure whose cause is known; else empty
  std::string title;              // the title as shown
  MessageButtons buttons = MessageButtons::Ok;
  MessageAnswer defaultAnswer = MessageAnswer::Ok;
  bool ignorable = false;  // the box also offers Ignore
  QWidget* owner = nullptr;  // the main frame, or none for an owner-less box
};

// File dialogs. Codes below 100 are the file dialog's type codes (0 add
// photographs, 1 locate a photograph, 3 load lens data, 4 save an image,
// 7 save lens data); the project dialogs have their own.
enum FileDialogType : int {
  kFileAddImages = 0,
  kFileLocateImage = 1,
  kFileLoadLensData = 3,
  kFileSaveImage = 4,
  kFileExport = 5,
  kFileSaveLensData = 7,
  kFileOpenProject = 100,
  kFileSaveProject = 101,
};

struct FileRequest {
  int type = 0;
  int titleId = 0;
  std::filesystem::path startName;
  bool multiSelection = false;
};

// The export dialog: its starting name is the project's path; it starts at
// qualities 90 and 90 every time.
struct ExportRequest {
  std::filesystem::path startName;
  bool textured = false;  // the texture quality can be edited
  bool orientationAvailable = false;
};

struct ExportChoice {
  std::filesystem::path path;
  int type = 1;
  int textureQuality = 90;
  int geometryQuality = 90;
  bool launchViewer = false;
  bool useCurrentOrientation = false;
};

// Values exchanged with a small dialog addressed by its id (camera settings,
// send model): numbers and texts in, changed values out.
//   camera settings: numbers {CCD size, focal length}, in and out (OK 1,
//     Cancel 2);
//   send model: numbers {ask before closing, send allowed, paint ready}, the
//     last one out (1 send, 2 cancel, 3 close without sending);
//   send to CAD: texts {the model file}; it starts the CAD program on the
//     file (1 OK, 2 Cancel).
inline constexpr int kDialogCameraSettings = 863;
inline constexpr int kDialogSendModel = 852;          // from the palettes' send button
inline constexpr int kDialogSendModelHandOver = 834;  // closing during a hand-over
inline constexpr int kDialogSendToCAD = 854;
struct DialogValues {
  std::vector<int> numbers;
  std::vector<std::string> texts;
};

class CZELPrompter {
public:
  virtual ~CZELPrompter() = default;
  virtual MessageAnswer Message(const MessageRequest& request) = 0;
  // The chosen paths, or nothing on Cancel.
  virtual std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest& request) = 0;
  virtual std::optional<ExportChoice> ChooseExport(const ExportRequest& request) = 0;
  // The dialog's result (1 OK, 2 Cancel, or its own codes).
  virtual int RunDialog(int dialogId, DialogValues& values) = 0;
  // A dialog object of the caller's, run modally (1 OK, 2 Cancel). The
  // dialog keeps its own choices; a prompter that does not show it answers
  // by id through RunDialog, and the values it hands back are the choices.
  virtual int RunModalDialog(int dialogId, QDialog& dialog, DialogValues& values) {
    (void)dialog;
    return RunDialog(dialogId, values);
  }
};

// The prompter that shows the program's own Qt windows. It lives with those
// windows (app/dialogs/QtPrompter.cpp), whose room is above this one: the
// shell installs it when the program starts (without it, DefaultPrompter
// throws std::logic_error).
CZELPrompter& DefaultPrompter();
void SetDefaultPrompter(CZELPrompter& (*prompter)());
