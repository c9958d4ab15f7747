#pragma once
// The project-file writer: the whole project held in the engine data, written
// enciphered as a ".zel" file.
//
// The file is written as every file is saved (CVGAtomicOutputFile): beside
// its target under a temporary name, synced and renamed over it by Commit,
// so a failed save leaves the previous file whole. A symbolic link is
// written through and stays a link; the replaced file's mode bits are kept. Before the first byte, the project is checked for what the
// reader would refuse (lines too long for one record, values that cannot be
// quoted, masks whose runs do not cover the image or that are too large,
// repeated marker ids, camera links that name no pair of images, triangle
// indices outside their lists, a textured subdivision model with other than
// one map).

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGException.h"
#include "engine/ZELEncryptedFStream.h"

class ZELPrivateData;

// "** Cannot open file: <path> for writing...: <cause>" from ZELWriter::Open.
class ZELWriterException : public CVGFileException {
public:
  ZELWriterException(const std::filesystem::path& path, const std::string& cause)
      : CVGFileException(path, "** Cannot open file:", cause, " for writing...") {}
  std::string GetMessage() const { return what(); }
};

class ZELWriter {
public:
  explicit ZELWriter(ZELPrivateData& data);
  // Discards a file not committed.
  ~ZELWriter();
  ZELWriter(const ZELWriter&) = delete;
  ZELWriter& operator=(const ZELWriter&) = delete;

  // Discards a file still open, then creates the temporary file beside path
  // (beside the file a symbolic link names). CVGFileException "Cannot save
  // <path>: <why>" for a file that may not be written; ZELWriterException
  // "** Cannot open file: <path> for writing...: <why>" for another target
  // that may not be saved (CVGTargetRefusal: a folder in its place, a folder
  // that is missing or cannot take files) or when the temporary cannot be
  // created (the system's reason).
  void Open(const std::filesystem::path& path);
  // Checks the project, then writes it stamped with version major.minor.
  // CVGException "Cannot save <path>: ..." before anything is written when the
  // project could not be read back; "inconsistent zel data" for a textured
  // subdivision model without exactly one map; the cipher layer's failures.
  void WriteZELFile(unsigned major, unsigned minor,
                    std::string_view password = ZELDefaultProjectFilePassword);
  // Flushes, syncs and renames the written file over the target.
  // CVGException "Cannot save <path>: write error: <the system's reason>"
  // (no room left on the device, permission, ...), or "Cannot save <path>:
  // masks take more memory than a file of its size may ask for" (masks of
  // many pixels in few runs, more than the reader takes from a file of the
  // size written), leaves the target as it was.
  void Commit();
  // Discards the file unless it was committed.
  void Close() noexcept;
  bool IsOpen() const noexcept { return file != nullptr && file->IsOpen(); }
  // The file the save replaces (a symbolic link resolved).
  const std::filesystem::path& Target() const noexcept { return target; }

  // Throws what WriteZELFile would refuse before writing.
  void CheckProject() const;

private:

  void Line(std::string_view text, bool blankLineAfter = false);
  void Block(const void* bytes, std::size_t count);
  [[noreturn]] void Refuse(const std::string& why) const;
  // "write error", with the system's reason of the first failed write.
  std::string WriteFailure() const;
  void WriteImage(int n);
  void WriteModel();
  void WritePointCloud(bool endWritten);

  ZELPrivateData* data;
  std::filesystem::path fileName;
  std::filesystem::path target;
  std::unique_ptr<CVGAtomicOutputFile> file;
  ZELEncryptedFStream cipher;
  std::ostringstream line;
};
