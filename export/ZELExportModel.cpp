// ZEL::ExportModel: texture files and the model file of one export, each
// written beside its target and synced, then renamed over the targets
// together once the whole export has been written, the model last. The maps
// lie in the folder of the file the model is written to (through a link as
// well), under the names the model gives them.

#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGException.h"
#include "core/CVGFileFailure.h"
#include "core/CVGSaveTarget.h"
#include "core/CVGProgress.h"
#include "core/Trace.h"
#include "engine/ZELSettings.h"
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
  throw CVGFileException(target, "failed to write", why);
}

// A writer's failure that the system caused, with the file and the reason:
// "failed to write COLLADA: <target>: No space left on device".
[[noreturn]] void FailedWriting(const std::exception& failure, const std::filesystem::path& target, int error) {
  throw CVGFileException(target, std::string(failure.what()) + ":", CVGSystemCause(error));
}

// The file of one target of the export, being saved: "Cannot save <target>:
// <why>" for a file that may not be written, else "failed to write <target>:
// <why>" for a target that may not be saved or a temporary that cannot be
// made.
std::unique_ptr<CVGAtomicOutputFile> OpenExportFile(const std::filesystem::path& target) {
  auto file = std::make_unique<CVGAtomicOutputFile>(target);
  if (!file->IsOpen()) throw CVGFileException(file->Failure("failed to write"));
  return file;
}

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

namespace {

// The maps of names in the folder of the model's file, which a link at
// target named (by its real path then, without the link's "..").
std::vector<std::filesystem::path> TextureFilesBeside(const std::filesystem::path& target,
                                                      const std::filesystem::path& modelFile,
                                                      const std::vector<std::filesystem::path>& names) {
  std::filesystem::path folder = modelFile.parent_path();
  if (modelFile != target) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
    if (!error) folder = std::move(real);
  }
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& name : names) files.push_back(folder / name.filename());
  return files;
}

}  // namespace

std::vector<std::filesystem::path> ZELExportTextureFiles(const std::filesystem::path& outputPath,
                                                          const std::filesystem::path& texturePath, int mapCount,
                                                          bool textured) {
  return TextureFilesBeside(outputPath, CVGResolveSaveTarget(outputPath).file,
                            ZELExportTextureNames(texturePath, mapCount, textured));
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
  // The settings the export takes, before any file: the model's scale, and
  // the JPEG quality of its maps.
  ZELCheckSetting(engine, ZELSettingId::MatUnits);
  if (textured) ZELCheckSetting(engine, ZELSettingId::TextureQuality);
  if (!data.modelWriters) data.modelWriters = std::make_shared<ZELFormatWriters>();

  const std::array<double, 3> bounds = GetVertexBoundsCentre(data.vertices);
  const double centre[3] = {bounds[0], bounds[1], bounds[2]};
  const int quality = engine.GetTextureQuality();

  // Texture files, then the model, each to its temporary; renamed over their
  // targets together at the end. Leaving by an exception removes them all.
  std::vector<std::unique_ptr<CVGAtomicOutputFile>> files;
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
  // Every target is refused before anything is written. The model's file
  // (a link's as well) decides the maps' folder.
  std::unique_ptr<CVGAtomicOutputFile> modelFile = OpenExportFile(request.OutputPath);
  const std::vector<std::filesystem::path> textureFiles =
      TextureFilesBeside(modelFile->Target(), modelFile->File(), textureNames);
  for (const std::filesystem::path& name : textureFiles) files.push_back(OpenExportFile(name));
  files.push_back(std::move(modelFile));
  CVGAtomicOutputFile& model = *files.back();

  for (std::size_t i = 0; i < textureFiles.size(); ++i) {
    textureList.push_back(CVGString(textureFiles[i].string().c_str()));
    CVGAtomicOutputFile& file = *files[i];
    if (textureNames.size() == 1) Trace("saving JPEG");
    const ZELPrivateData::RGBImage& map = std::as_const(data.textureMaps)[i];
    try {
      if (services.saveTexture)
        services.saveTexture(map, file, quality);
      else
        CVGImageIO::Save(map, file, quality);
    } catch (const std::exception& e) {
      // A file failure says which file; another names the file meant.
      if (const CVGFileFailure* failure = CVGFileFailureOf(e)) throw CVGFileException(*failure);
      FailToWrite(textureFiles[i], e.what());
    }
    if (textureNames.size() == 1) Trace("done");
  }
  if (textured) progress.SetPercent(60);

  progress.SetPercent(90);
  const float* const orientation[3] = {request.OrientationA, request.OrientationB, request.OrientationC};
  if (type == Type3DS) {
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
  }
  // Every file synced before any is renamed; the model, which names the
  // maps, renamed last.
  if (const CVGAtomicOutputFile* failed = CVGAtomicOutputFile::CommitAll(files))
    FailToWrite(failed->Target(), CVGSystemCause(failed->Error()));
  progress.SetPercent(100);
}
