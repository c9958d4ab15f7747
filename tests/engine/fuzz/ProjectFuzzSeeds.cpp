// project-fuzz-seeds DIR: writes the starting corpora of the project-file
// and binary model fuzz targets, made with the reader tests' fixtures and
// saved by the engine: DIR/plain (plain project texts), DIR/enciphered
// (saved files behind a 0 byte, plain texts behind a 1 byte, as that
// target takes them) and DIR/model (binary model streams); each corpus also
// holds the damaged model of the model tests.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/ZEL.h"
#include "engine/ZELPatchStore.h"
#include "tests/engine/DamagedModelFixtures.h"
#include "tests/engine/ProjectTextFixtures.h"
#include "tests/support/FileText.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A tetrahedron on one texture map through a patch record of two patches,
// with detail levels.
void PatchTexturedTetrahedron(ZEL& engine) {
  ZELPrivateData& d = engine.Data();
  hvector<ZELFloatVector3> vertices;
  for (const ZELFloatVector3& v : {ZELFloatVector3{0, 0, 0}, ZELFloatVector3{2, 0, 0}, ZELFloatVector3{0, 3, 0},
                                   ZELFloatVector3{0.5f, 0.25f, 1.5f}})
    vertices.push_back(v);
  hvector<ZELSimpleTriangle> triangles;
  for (const ZELSimpleTriangle& t : {ZELSimpleTriangle{0, 2, 1}, ZELSimpleTriangle{0, 1, 3},
                                     ZELSimpleTriangle{1, 2, 3}, ZELSimpleTriangle{2, 0, 3}})
    triangles.push_back(t);
  d.SetModelGeometry(triangles, vertices);
  ZELPatchRecord record;
  for (const CVGFixedSizeVector<3>& v : {CVGFixedSizeVector<3>{1, 0, 0}, CVGFixedSizeVector<3>{0, 1, 0},
                                         CVGFixedSizeVector<3>{0, 0, 1}})
    record.directions.push_back(v);
  record.bases.push_back({0, 1});
  record.bases.push_back({1, 2});
  ZELRect first, second;
  first[1] = 8;
  first[2] = 8;
  second[0] = 8;
  second[1] = 16;
  second[2] = 8;
  record.tileRects.push_back(first);
  record.tileRects.push_back(second);
  record.patchSizes.push_back(2);
  record.patchSizes.push_back(2);
  record.mapSize = 16;
  record.blockSize = 1;
  auto patches = ZELMakeOwned<ZELPatchStore, ZELPatchRecordSet>();
  patches->SetPatchRecord(record);
  ZELLockGuard guard(d);
  d.hasModel = true;
  d.textured = true;
  d.texturePatches = std::move(patches);
  ZELPrivateData::RGBImage map(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      map.SetPixel(x, y, ZELPrivateData::RGBPixel(static_cast<std::uint8_t>(16 * x), static_cast<std::uint8_t>(16 * y), 99));
  d.textureMaps = hvector<ZELPrivateData::RGBImage>();
  d.textureMaps.push_back(map);
  d.textureMapSize = d.BuildTextureArrays();
  d.decimatedVertices = d.vertices;
  d.decimatedTriangles = d.triangles;
  d.currentDetail = 2;
  d.maxDetail = 4;
  for (int i = 0; i < 4; ++i) d.decimationSequence.push_back(i);
}

std::string ModelBytes(ZEL& engine) {
  std::ostringstream out;
  engine.Data().WriteBinaryModel(out, hvector<CVGString>(), 1000, false);
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: project-fuzz-seeds DIR\n");
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const std::string plain[] = {projecttext::PlainFixture(), projecttext::SevenMapProject(),
                                 projecttext::kHead + projecttext::Image("a.jpg", "STATUS: 0\n")};
    for (std::size_t k = 0; k < std::size(plain); ++k) {
      Write(root / "plain" / ("text" + std::to_string(k)), plain[k]);
      Write(root / "enciphered" / ("text" + std::to_string(k)), "\x01" + plain[k]);
    }

    // Saved by the engine: the plain fixture, and a model on texture patches
    // with images around it.
    const fs::path scratch = root / "scratch.zel";
    {
      ZEL engine;
      Write(scratch, plain[0]);
      engine.LoadProject(scratch);
      engine.SaveProject(scratch);
      Write(root / "enciphered" / "saved0", std::string(1, '\0') + ReadFileText(scratch));
    }
    {
      ZEL engine;
      engine.AddImage("a.jpg");
      engine.AddImage("b.jpg");
      // A solved camera has a focal length: the writer refuses one without.
      engine.Data().flags[0] |= ZELPrivateData::CameraSolved;
      engine.Data().cameras[0].SetIntrinsics(CVGIntrinsicMatrix(800, 800, 320, 240));
      PatchTexturedTetrahedron(engine);
      engine.SaveProject(scratch);
      Write(root / "enciphered" / "saved1", std::string(1, '\0') + ReadFileText(scratch));
      Write(root / "model" / "patches", ModelBytes(engine));
      engine.Data().textured = false;
      engine.Data().decimationSequence = hvector<int>();
      Write(root / "model" / "plain", ModelBytes(engine));
    }
    fs::remove(scratch);

    // The damaged model that once reserved gigabytes, alone and in both
    // project forms.
    const std::string reproducer = damagedmodel::Reproducer();
    Write(root / "model" / "reproducer", reproducer);
    Write(root / "plain" / "reproducer", damagedmodel::PlainProject(reproducer));
    Write(root / "enciphered" / "reproducer", std::string(1, '\0') + damagedmodel::EncipheredProject(reproducer));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "project-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
