#pragma once
// A failure to read or write a file: the file, what was being done to it and
// why it failed. Every text of a file failure has one shape: the action's
// words, the path, the words that may follow the path, then ": " and the
// cause when one is known:
//
//   "Cannot save /home/ann/p.zel: the file is read-only"
//   "error writing JPG file: /home/ann/m.jpg: No space left on device"
//   "** Cannot open file: /home/ann/p.zel for writing...: Permission denied"
//   "/home/ann/m.wrl: no geometry to save" (no action words)
//
// The text shows the path as a message names a file (CVGShownFilePath:
// whole while it could name one, control bytes escaped); Path() keeps it
// whole.
//
// The cause is what the system (its text for an error number) or a library
// said. The exceptions of file failures derive from CVGFileFailure as well
// as from their own family, so that a caller finds the file by type, never
// by searching a message. (Header only: the tools that link nothing of the
// program use it too.)

#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/CVGException.h"
#include "core/CVGShownText.h"

class CVGFileFailure {
public:
  // action: the words before the path (may end with a colon, may be empty);
  // afterPath: words that follow the path before the cause (rarely any).
  CVGFileFailure(const std::filesystem::path& path, const std::string& action, const std::string& cause = {},
                 const std::string& afterPath = {}) {
    std::string text = action;
    if (!text.empty()) text += ' ';
    text += CVGShownFilePath(path.native());
    text += afterPath;
    if (!cause.empty()) text += ": " + cause;
    parts = std::make_shared<const Parts>(Parts{path, action, cause, std::move(text)});
  }
  virtual ~CVGFileFailure() = default;

  const std::filesystem::path& Path() const noexcept { return parts->path; }
  const std::string& Action() const noexcept { return parts->action; }
  const std::string& Cause() const noexcept { return parts->cause; }
  // The failure's text in the one shape; it always names the path.
  const std::string& Text() const noexcept { return parts->text; }

private:
  struct Parts {
    std::filesystem::path path;
    std::string action;
    std::string cause;
    std::string text;
  };
  // Shared, so that copying an exception never throws.
  std::shared_ptr<const Parts> parts;
};

// A file failure of the engine's exception family; what() is the text.
class CVGFileException : public CVGException, public CVGFileFailure {
public:
  explicit CVGFileException(const CVGFileFailure& failure) : CVGException(failure.Text()), CVGFileFailure(failure) {}
  CVGFileException(const std::filesystem::path& path, const std::string& action, const std::string& cause = {},
                   const std::string& afterPath = {})
      : CVGFileException(CVGFileFailure(path, action, cause, afterPath)) {}
};

// The system's text for an error number (strerror), empty for 0.
inline std::string CVGSystemCause(int error) {
  return error != 0 ? std::string(std::strerror(error)) : std::string();
}

// The file failure that exception e carries, or null when it is not one.
inline const CVGFileFailure* CVGFileFailureOf(const std::exception& e) noexcept {
  return dynamic_cast<const CVGFileFailure*>(&e);
}

// The text of e as said of the file at path: its own text when it is a file
// failure (which names its file), else "<path>: <e.what()>".
inline std::string CVGFailureTextNaming(const std::filesystem::path& path, const std::exception& e) {
  if (const CVGFileFailure* failure = CVGFileFailureOf(e)) return failure->Text();
  return CVGFileFailure(path, "", e.what()).Text();
}
