// ZEL::ExportModel: texture files and the model file of one export, each
// written under a temporary name beside its target and renamed over it only
// when the whole export has been written.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "core/CVGSaveTarget.h"
#include "core/Trace.h"
#include "export/ZELExportStreams.h"
#include "export/ZELModelExport.h"
#include "imaging/CVGImageIO.h"

namespace {

constexpr std::uint32_t TypeVRML = 1;
constexpr std::uint32_t Type3DS = 3;
constexpr std::uint32_t TypeCompressedVRML = 4;
constexpr std::uint32_t TypeCOLLADA = 9;

// "failed to write <target>: <why>".
[[noreturn]] void FailToWrite(const std::filesystem::path& target, const std::string& why) {
  throw CVGException("failed to write " + target.string() + ": " + why);
}
[[noreturn]] void FailToWrite(const std::filesystem::path& target, int error) {
  FailToWrite(target, std::strerror(error));
}

// A writer's failure that the system caused, with the file and the reason:
// "failed to write COLLADA: <target>: No space left on device".
[[noreturn]] void FailedWriting(const std::exception& failure, const std::filesystem::path& target, int error) {
  throw CVGException(std::string(failure.what()) + ": " + target.string() + ": " + std::strerror(error));
}

// A new file beside target under a hidden temporary name that keeps target's
// extension (the image writer chooses its format by it). Removed when the
// object goes unless renamed over target by Commit. A target that the user
// may not write is refused as the project save refuses it.
class ExportFile {
public:
  explicit ExportFile(std::filesystem::path targetPath) : target(std::move(targetPath)) {
    static std::atomic<unsigned> serial{0};
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) FailToWrite(target, "is a directory");
    CVGRefuseReadOnlyTarget(target);
    CVGRemoveStaleTemporaries(target.parent_path());
    int openError = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temporary = CVGTemporaryBeside(target, std::to_string(serial.fetch_add(1)), target.extension().string());
      // O_EXCL: never reuse or follow an existing name; 0666 less the umask.
      fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      openError = errno;
      if (fd < 0 && openError != EEXIST) break;
    }
    if (fd < 0) FailToWrite(target, openError);
  }
  ~ExportFile() {
    if (fd >= 0) ::close(fd);
    if (!committed) ::unlink(temporary.c_str());
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  int Descriptor() const noexcept { return fd; }
  const std::filesystem::path& Temporary() const noexcept { return temporary; }
  const std::filesystem::path& Target() const noexcept { return target; }
  void Close() {
    if (fd < 0) return;
    const int status = ::close(fd);
    fd = -1;
    if (status != 0) FailToWrite(target, errno);
  }
  void Commit() {
    Close();
    if (::rename(temporary.c_str(), target.c_str()) != 0) FailToWrite(target, errno);
    committed = true;
  }

private:
  std::filesystem::path target;
  std::filesystem::path temporary;
  int fd = -1;
  bool committed = false;
};

}  // namespace

std::vector<std::filesystem::path> ZELExportTextureNames(const std::filesystem::path& texturePath, int mapCount,
                                                          bool textured) {
  std::vector<std::filesystem::path> names;
  if (!textured || mapCount <= 0) return names;
  if (mapCount == 1) {
    names.push_back(texturePath);
    return names;
  }
  std::filesystem::path stem = texturePath;
  stem.replace_extension();
  for (int i = 0; i < mapCount; ++i) names.push_back(stem.string() + "." + std::to_string(i) + ".jpg");
  return names;
}

void ZEL::ExportModel(const ZELExportRequest& request) { ZELExportModel(*this, request, ZELExportServices{}); }

void ZELExportModel(ZEL& engine, const ZELExportRequest& request, const ZELExportServices& services) {
  ZELPrivateData& data = engine.Data();
  const std::uint32_t type = request.TypeWord & 0xFFFFu;
  if (type != TypeVRML && type != Type3DS && type != TypeCompressedVRML && type != TypeCOLLADA)
    throw CVGException("unknown export type");
  if (type == Type3DS) ZELCheck3DSLimits(data, engine.IsTextured());

  CVGIntervalProgressReporter progress("");
  progress.SetPercent(30);
  if (data.vertices.empty()) throw CVGException("no geometry to save");
  const bool textured = engine.IsTextured();
  const int mapCount = static_cast<int>(data.textureMaps.size());
  if (textured && mapCount == 0) throw CVGException("texture maps missing");
  if (textured && request.TexturePath.empty()) throw CVGException("no texture path");
  if (!data.modelWriters) data.modelWriters = std::make_shared<ZELFormatWriters>();

  const std::array<double, 3> bounds = GetVertexBoundsCentre(data.vertices);
  const double centre[3] = {bounds[0], bounds[1], bounds[2]};
  const int quality = engine.GetTextureQuality();

  // Texture files, then the model, each to its temporary; renamed over their
  // targets together at the end. Leaving by an exception removes them all.
  std::vector<std::unique_ptr<ExportFile>> files;
  hvector<CVGString> textureList;
  const std::vector<std::filesystem::path> textureNames =
      ZELExportTextureNames(request.TexturePath, mapCount, textured);
  // 3DS names each texture by its file name in a fixed field: refuse one that
  // does not fit before anything is written.
  hvector<CVGString> references;
  if (type == Type3DS) {
    for (const std::filesystem::path& name : textureNames) {
      const std::string reference = name.filename().string();
      if (reference.size() > ZEL3DSMaxNameLength) {
        Trace("error = %d getting shortname for %s", 0, name.string().c_str());
        throw CVGException("failed to get short texture filename");
      }
      references.push_back(CVGString(reference.c_str()));
    }
  }
  for (std::size_t i = 0; i < textureNames.size(); ++i) {
    textureList.push_back(CVGString(textureNames[i].string().c_str()));
    files.push_back(std::make_unique<ExportFile>(textureNames[i]));
    ExportFile& file = *files.back();
    file.Close();
    if (textureNames.size() == 1) Trace("saving JPEG");
    const ZELPrivateData::RGBImage& map = std::as_const(data.textureMaps)[i];
    try {
      if (services.saveTexture)
        services.saveTexture(map, file.Temporary(), quality);
      else
        CVGImageIO::Save(map, file.Temporary(), quality);
    } catch (const std::exception& e) {
      // The image writer speaks of the temporary: name the file meant.
      FailToWrite(textureNames[i], e.what());
    }
    if (textureNames.size() == 1) Trace("done");
  }
  if (textured) progress.SetPercent(60);

  progress.SetPercent(90);
  const float* const orientation[3] = {request.OrientationA, request.OrientationB, request.OrientationC};
  files.push_back(std::make_unique<ExportFile>(request.OutputPath));
  ExportFile& model = *files.back();
  if (type == Type3DS) {
    model.Close();
    try {
      data.Write3DS(model.Temporary(), centre, references);
    } catch (const ZELExportWriteError& e) {
      FailedWriting(e, request.OutputPath, e.Error());
    }
  } else {
    ZELDescriptorSink file(model.Descriptor());
    try {
      std::unique_ptr<ZELByteSink> wrapper;
      if (services.wrapModelFile) wrapper = services.wrapModelFile(file);
      ZELByteSink& target = wrapper ? *wrapper : static_cast<ZELByteSink&>(file);
      if (type == TypeVRML) {
        data.WriteVRML2(target, centre, textureList, orientation, "\r\n");
      } else if (type == TypeCompressedVRML) {
        Trace("outputing vrml");
        Trace("ZIPPING VRML");
        ZELGzipSink compressed(target);
        data.WriteVRML2(compressed, centre, textureList, orientation, "\n");
        compressed.Finish();
        Trace("DONE");
      } else {
        data.WriteCOLLADA(target, request.OutputPath, centre, textureList,
                          static_cast<int>((request.TypeWord >> 16) & 3u), orientation);
      }
    } catch (const CVGException& e) {
      if (file.Error() == 0) throw;
      FailedWriting(e, request.OutputPath, file.Error());
    }
    model.Close();
  }
  for (const std::unique_ptr<ExportFile>& file : files) file->Commit();
  progress.SetPercent(100);
}
