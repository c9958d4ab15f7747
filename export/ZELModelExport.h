#pragma once
// The model exporters: the dispatcher behind ZEL::ExportModel with its
// replaceable services, the format writers installed in the engine data, and
// the generator of the names that keep exported nodes apart.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "engine/ZEL.h"

// The program's linear congruential generator as an object of its own, so
// that exports draw from neither the per-thread generator of the seeded runs
// nor the C library.
class ZELNameSuffixGenerator {
public:
  explicit ZELNameSuffixGenerator(std::uint32_t seed) : state(seed) {}
  // The next draw, 0 to 32767 (the same sequence as CVGRandom from the seed).
  int Next();
  // The generator the exporters share, seeded from the clock at its first use
  // in the process.
  static std::shared_ptr<ZELNameSuffixGenerator> Shared();

private:
  std::mutex mutex;
  std::uint32_t state;
};

// The format writers behind ZELPrivateData::WriteVRML2, Write3DS and
// WriteCOLLADA. Node and untextured material names draw from the generator
// (the shared one unless another is given); COLLADA's time stamp is the
// clock's local time (the system's unless a clock is given).
class ZELFormatWriters : public ZELModelWriters {
public:
  explicit ZELFormatWriters(std::shared_ptr<ZELNameSuffixGenerator> suffixes = ZELNameSuffixGenerator::Shared(),
                            std::function<std::tm()> clock = {});

  // VRML 2.0 in metres (vertices times the mat unit in mm / 1000), the
  // engine's z axis turned upright by the fixed transform "ORITGT". With all
  // three orientation vectors, vertices are centred and turned into the
  // viewer's frame first. A textured model writes one shape per texture map
  // (its per-map triangles), an untextured one a single double-sided shape.
  // Throws CVGException "texture data inconsistent" when the per-map
  // counts, texture triangles or texture names do not cover the maps.
  void WriteVRML2(const ZELPrivateData& data, ZELByteSink& out, const double centre[3],
                  const hvector<CVGString>& textures, const float* const orientation[3],
                  const char* lineEnd) override;
  // 3DS through lib3ds: one mesh "Tavo3Dmesh" and one material per texture
  // map ("Tavo3Dmtl", "Tavo3Dmtl1", ... each naming its map's file; a face
  // takes its map's material). Textured: one point (vertex x 100) and texel
  // per texture coordinate, one face per texture triangle. Untextured: the
  // vertices in millimetres and a material "Tavo3Dmtl" + three digits from
  // the generator, its grey from the same digits. Throws CVGException "too
  // many vertices for 3DS format" or "too many faces for 3DS format" beyond
  // the format's 16-bit counts, "failed to get short texture filename" for
  // a texture name of 64 bytes or more, "texture data inconsistent" or
  // "model data inconsistent" for indices out of range, and "lib3ds failed"
  // when lib3ds or the file refuses the bytes.
  void Write3DS(const ZELPrivateData& data, const std::filesystem::path& path, const double centre[3],
                const hvector<CVGString>& textureReferences) override;
  // COLLADA 1.4.1 in millimetres, Y up (the engine's z axis becomes y; with
  // all three orientation vectors, centred and turned into the viewer's
  // frame), CR LF lines: a camera and its lights, one image, effect and
  // material per texture map (map 0 with the plain ids, map k with k
  // appended), positions, normals (when one per vertex), texture
  // coordinates, one triangle group per map bound to its material, and the
  // scene. Progress follows the items of each list; the progress manager's
  // cancel flag, read before every item, stops it with CVGException "user
  // aborted". Throws "texture data inconsistent" when the per-map counts
  // exceed the triangles and "failed to write COLLADA" when out refuses
  // bytes.
  void WriteCOLLADA(const ZELPrivateData& data, ZELByteSink& out, const std::filesystem::path& outputPath,
                    const double centre[3], const hvector<CVGString>& textures, int variant,
                    const float* const orientation[3]) override;

private:
  std::shared_ptr<ZELNameSuffixGenerator> suffixes;
  std::function<std::tm()> clock;
};

// The ids' prefix of a COLLADA file: the ASCII letters and digits of its
// title (name without folder and extension), at most 12; "f3d" before them
// when fewer than 4, or when the first is a digit (an XML id begins with a
// letter).
std::string ZELColladaPrefix(const std::filesystem::path& outputPath);

// The refusals of 3DS export before anything is written: more than 65535
// triangles ("too many faces for 3DS format"), or more than 65535 points, the
// texture coordinates of a textured model or the vertices of an untextured
// one ("too many vertices for 3DS format"): the format counts them in 16
// bits.
void ZELCheck3DSLimits(const ZELPrivateData& data, bool textured);

// The longest texture file name a 3DS material can hold (its field has 64
// bytes with the terminating zero).
constexpr std::size_t ZEL3DSMaxNameLength = 63;

// What the dispatcher uses besides the engine data; tests replace parts.
struct ZELExportServices {
  using RGBImage = ZELPrivateData::RGBImage;
  // Writes a texture map as a JPEG file of the quality into the file being
  // saved at the map's name (finished, not renamed); CVGImageIO::Save when
  // empty.
  std::function<void(const RGBImage& map, CVGAtomicOutputFile& file, int quality)> saveTexture;
  // Puts a sink of its own between the model file and what writes to it
  // (VRML, compressed VRML, COLLADA); none when empty.
  std::function<std::unique_ptr<ZELByteSink>(ZELByteSink& file)> wrapModelFile;
};

// The texture file names of an export: none for an untextured model, the
// texture path for one map, else the texture path without its extension
// followed by "." i ".jpg" for every map i.
std::vector<std::filesystem::path> ZELExportTextureNames(const std::filesystem::path& texturePath, int mapCount,
                                                          bool textured);

// The texture files an export to outputPath writes: the names above, each
// in the folder of the file the model is written to (outputPath, or the file
// its symbolic link names), where the model, which names a map by its file
// name, finds them.
std::vector<std::filesystem::path> ZELExportTextureFiles(const std::filesystem::path& outputPath,
                                                          const std::filesystem::path& texturePath, int mapCount,
                                                          bool textured);

// ZEL::ExportModel with the given services; installs ZELFormatWriters in the
// engine data when no model writers are installed.
void ZELExportModel(ZEL& engine, const ZELExportRequest& request, const ZELExportServices& services);
