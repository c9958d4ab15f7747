// project-dump FILE.zel: loads a project file and describes it as one JSON
// object: version, settings, per image its path, name, flags, camera and mask
// size, the camera links, the model and the point cloud, or the error that
// refused the file. A newer file is described as far as it was read.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "cameras/ZELCalibrationData.h"
#include "engine/ZEL.h"
#include "engine/ZELReader.h"
#include "texture/ZELTextureStage.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"

namespace {

// Numbers that are not finite print as null: the output stays JSON.
std::string Num(double value) { return tooljson::Number(value); }

// The integer overloads keep counts exact. Callers cast size() to long long because a std::size_t
// converts equally well to each of the overloads, and the call would be ambiguous.
std::string Num(long long value) { return std::to_string(value); }
std::string Num(int value) { return std::to_string(value); }
std::string Num(float value) { return Num(static_cast<double>(value)); }

std::string Bool(bool value) { return value ? "true" : "false"; }


// Each piece after the first brings its own leading comma, so a setting can be added anywhere but
// in front of LENS_MM without touching its neighbours. The keys are plain literals and need no
// escaping.
std::string Settings(const ZELPrivateData& d) {
  std::string s = "{";
  s += "\"LENS_MM\":" + Num(d.lensMM) + ",\"CCD_MAX_MM\":" + Num(d.ccdMaxMM);
  s += ",\"DATA_SOURCE\":" + Num(d.dataSource) + ",\"MAT_THICKNESS\":" + Num(d.matThickness);
  s += ",\"MAT_UNITS_MM\":" + Num(d.matUnitsMM);
  s += ",\"CAMERAS_RECALCULATED\":" + Bool(d.camerasRecalculated);
  s += ",\"USING_USER_INTRINSICS\":" + Bool(d.usingUserIntrinsics);
  s += ",\"NX\":" + Num(d.nx) + ",\"NY\":" + Num(d.ny) + ",\"NZ\":" + Num(d.nz);
  s += ",\"MAX_VERTICES\":" + Num(d.maxVertices) + ",\"START_HEIGHT\":" + Num(d.startHeight);
  s += ",\"LOWER_BOUND\":" + Num(d.lowerBound) + ",\"N_TEXTURES\":" + Num(d.nTextures);
  s += ",\"TEXT_QUALITY\":" + Num(d.textQuality) + ",\"GEOM_QUALITY\":" + Num(d.geomQuality);
  s += ",\"N_CORRESPONDENCES\":" + Num(d.nCorrespondences);
  s += ",\"PATTERN_THRESHOLD\":" + Num(d.patternThreshold);
  s += ",\"BACKGROUND_THRESHOLD\":" + Num(d.backgroundThreshold);
  s += ",\"INIT_TRIANGLES\":" + Num(d.initTriangles) + ",\"MAX_ERROR\":" + Num(d.maxError);
  s += ",\"DECIMATION_THRESHOLD\":" + Num(d.decimationThreshold);
  s += ",\"MAX_TRIANGLES\":" + Num(d.maxTriangles);
  s += ",\"USE_COLOUR_NORMALISATION\":" + Bool(d.useColourNormalisation);
  s += ",\"USE_SUBSAMPLED_IMAGES\":" + Bool(d.useSubsampledImages);
  s += ",\"TONE_CORRECT_TEXTURE\":" + Bool(d.toneCorrectTexture);
  s += ",\"USE_GL_HARDWARE_ACCELERATION\":" + Bool(d.useGLHardwareAcceleration);
  s += ",\"BACKGROUND_COLOUR\":" + Num(d.backgroundColour) + ",\"CLIPPLANE_COLOUR\":" + Num(d.clipPlaneColour);
  s += ",\"LINE_COLOUR\":" + Num(d.lineColour) + ",\"SOLID_COLOUR\":" + Num(d.solidColour);
  s += ",\"MASK_COLOUR\":" + Num(d.maskColour) + ",\"TEXTURE_MAP_SIZE\":" + Num(d.textureMapSize);
  return s + "}";
}

// Walks the per-image lists of the project by one index. Only the length of paths is looked at, so
// names, cameras, flags, masks, patternMatPoints and markup must each hold at least as many
// entries. A project without images gives [].
std::string Images(const ZELPrivateData& d) {
  std::string s = "[";
  for (std::size_t i = 0; i < d.paths.size(); ++i) {
    if (i != 0) s += ",";
    const CVGPerspectiveCameraModel& camera = d.cameras[i];
    const auto& R = camera.Pose().Rotation();
    const auto& t = camera.Pose().Translation();
    s += "{\"path\":" + tooljson::String(d.paths[i].CStr());
    s += ",\"name\":" + tooljson::String(d.names[i].CStr());
    // The flag word as the unsigned 32-bit number the file holds.
    s += ",\"flags\":" + Num(static_cast<long long>(static_cast<std::uint32_t>(d.flags[i])));
    s += ",\"camera\":{\"fx\":" + Num(camera.Intrinsics().Fx()) + ",\"fy\":" + Num(camera.Intrinsics().Fy());
    s += ",\"x0\":" + Num(camera.Intrinsics().PrincipalPoint().x);
    s += ",\"y0\":" + Num(camera.Intrinsics().PrincipalPoint().y) + ",\"R\":[";
    // Writes the nine entries row by row: k = 5 is row 5 / 3 = 1, column 5 % 3 = 2.
    for (int k = 0; k < 9; ++k) s += (k ? "," : "") + Num(R(k / 3, k % 3));
    s += "],\"t\":[" + Num(t.x) + "," + Num(t.y) + "," + Num(t.z) + "]}";
    // The body may be null, in which case the size is printed as [0,0] and the key stays present.
    const auto* mask = d.masks[i].Body();
    s += ",\"mask\":[" + Num(mask ? mask->Width() : 0) + "," + Num(mask ? mask->Height() : 0) + "]";
    s += ",\"patternPoints\":" + Num(static_cast<long long>(d.patternMatPoints[i].size()));
    s += ",\"markers\":" + Num(static_cast<long long>(d.markup[i].markerIds.size())) + "}";
  }
  return s + "]";
}

// Returns one line ending in a newline. A refused file yields only "file" and "error"; a loaded or
// newer one yields the full description with no "error" key, and main derives the exit status from
// that.
std::string Describe(const char* path) {
  std::string line = "{\"file\":" + tooljson::String(path);
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  ZELInstallTextureStage(d);
  std::string error;
  bool newer = false;
  try {
    engine.LoadProject(path);
  } catch (const std::exception& e) {
    error = e.what();
    // A newer file is recognised by the exact text of the exception. If that message changes where
    // it is thrown, such files are reported as refused.
    newer = error == "newer file";
  }
  if (!error.empty() && !newer) return line + ",\"error\":" + tooljson::String(error) + "}\n";
  // For a newer file this runs after LoadProject has thrown, so the reader and the data are used
  // as the load left them, with whatever had been read by then.
  const ZELReader& reader = engine.Reader();
  line += ",\"version\":" + tooljson::String(std::to_string(reader.VersionMajor()) + "." +
                                              std::to_string(reader.VersionMinor()));
  line += ",\"newer\":" + Bool(newer) + ",\"enciphered\":" + Bool(reader.IsEnciphered());
  line += ",\"settings\":" + Settings(d);
  line += ",\"calibrated\":" + Bool(engine.Calibration().IsCalibrated());
  line += ",\"images\":" + Images(d);
  line += ",\"cameraLinks\":" + Num(static_cast<long long>(d.cameraLinks.size()));
  // The model and the cloud are given as counts, not contents, which keeps the line short for
  // large projects.
  line += ",\"model\":{\"vertices\":" + Num(static_cast<long long>(d.vertices.size()));
  line += ",\"triangles\":" + Num(static_cast<long long>(d.triangles.size()));
  line += ",\"baseTriangles\":" + Num(static_cast<long long>(d.baseTriangles.size()));
  line += ",\"textured\":" + Bool(d.textured) + ",\"maps\":" + Num(static_cast<long long>(d.textureMaps.size()));
  line += ",\"texCoords\":" + Num(static_cast<long long>(d.texCoords.size())) + "}";
  line += ",\"cloud\":{\"points\":" + Num(static_cast<long long>(d.pointCloudPositions.size()));
  line += ",\"normals\":" + Num(static_cast<long long>(d.pointCloudNormals.size()));
  line += ",\"colours\":" + Num(static_cast<long long>(d.pointCloudColours.size())) + "}";
  return line + "}\n";
}

}  // namespace

// Although it stands outside the unnamed namespace, a const pointer at namespace scope has
// internal linkage, so it cannot clash with another definition of the same name.
const char* const kUsage =
    "usage: project-dump FILE.zel\n"
    "Loads a project file and prints it as one JSON object: version, settings, per\n"
    "image its path, name, flags, camera (fx, fy, x0, y0 in pixels of the image\n"
    "the camera was solved on; R; t in mat units) and mask size (pixels), the links,\n"
    "the model and the point cloud, or the error that refused the file (exit 1).\n";

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, kUsage);
  // A status of 0 or more means that the arguments have settled the run already; a negative one
  // means go on.
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(kUsage);
  const std::string line = Describe(args.positional[0].c_str());
  std::fputs(line.c_str(), stdout);
  // Output is buffered, so a failed write, on a full disk for example, may show only at the flush;
  // it then counts as a failure.
  if (std::fflush(stdout) != 0) return 1;
  // Finds the key and not a file name containing the same text, because quotes inside a JSON
  // string are escaped: there the word is followed by a backslash before its quote. A newer file
  // has no such key and ends with 0.
  return line.find("\"error\":") == std::string::npos ? 0 : 1;
}
