// The 3DS writer: the model as one lib3ds mesh with its materials, encoded by
// lib3ds into memory and written to the file with every write checked.

#include <fcntl.h>
#include <unistd.h>

#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CVGException.h"
#include "export/ZELExportStreams.h"
#include "export/ZELModelExport.h"

namespace {

// Face corners are stored as 16-bit words, so with at most 65535 points the highest index is 65534
// and the casts in Write3DS lose nothing.
constexpr std::size_t MaxCount = 65535;

[[noreturn]] void Lib3dsFailed() { throw CVGException("lib3ds failed"); }

// A growing byte buffer behind lib3ds's seek, tell and write calls (lib3ds
// seeks back to fill in chunk lengths).
struct MemoryIo {
  std::string bytes;
  // May stand past the end of bytes after a seek; the next Write fills the gap with zeros through
  // resize.
  std::size_t position = 0;

  static Lib3dsBool Error(void*) { return LIB3DS_FALSE; }
  static long Seek(void* self, long offset, Lib3dsIoSeek origin) {
    MemoryIo& io = *static_cast<MemoryIo*>(self);
    // The base stays 0 for an offset from the start; from the end of 100 bytes an offset of -6
    // gives 94. A target below 0 is refused with the position left as it was.
    long base = 0;
    if (origin == LIB3DS_SEEK_CUR) base = static_cast<long>(io.position);
    if (origin == LIB3DS_SEEK_END) base = static_cast<long>(io.bytes.size());
    if (base + offset < 0) return -1;
    io.position = static_cast<std::size_t>(base + offset);
    return 0;
  }
  static long Tell(void* self) { return static_cast<long>(static_cast<MemoryIo*>(self)->position); }
  // The buffer serves encoding only, so a read yields no bytes.
  static size_t Read(void*, void*, size_t) { return 0; }
  static size_t Write(void* self, const void* buffer, size_t size) {
    MemoryIo& io = *static_cast<MemoryIo*>(self);
    // Grows only when the write passes the end: with 100 bytes, 4 bytes at position 2 overwrite in
    // place, while 4 at position 98 make it 102.
    if (io.bytes.size() < io.position + size) io.bytes.resize(io.position + size);
    std::memcpy(io.bytes.data() + io.position, buffer, size);
    io.position += size;
    return size;
  }
};

struct FileFree {
  void operator()(Lib3dsFile* file) const { lib3ds_file_free(file); }
};
struct IoFree {
  void operator()(Lib3dsIo* io) const { lib3ds_io_free(io); }
};

// Copies text into a fixed name field of lib3ds, always terminated.
template <std::size_t N>
void CopyName(char (&field)[N], const std::string& text) {
  // One byte is kept for the terminator: a 64-byte field takes 63 characters and refuses 64.
  if (text.size() >= N) throw CVGException("failed to get short texture filename");
  std::memcpy(field, text.c_str(), text.size() + 1);
}

// Writes all bytes to the file at path (created or truncated), checking every
// write and the close; a failure throws ZELExportWriteError "lib3ds failed"
// with the system's reason.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw ZELExportWriteError("lib3ds failed", errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so done moves on by what was taken and the loop
    // goes on from there; an interrupted call is repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close can overwrite it; a write of 0 bytes sets no errno, so EIO is
      // used.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw ZELExportWriteError("lib3ds failed", error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so its result counts as well.
  if (::close(fd) != 0) throw ZELExportWriteError("lib3ds failed", errno);
}

}  // namespace

void ZELCheck3DSLimits(const ZELPrivateData& data, bool textured) {
  if (data.triangles.size() > MaxCount) throw CVGException("too many faces for 3DS format");
  const std::size_t points = textured ? data.texCoords.size() : data.vertices.size();
  if (points > MaxCount) throw CVGException("too many vertices for 3DS format");
}

// Checks the input, builds the materials, the mesh and its faces in memory, encodes them there and
// only then opens the file at path, so a refusal or an encoding failure leaves that file
// untouched. The centre is not used: positions keep the model's own origin.
void ZELFormatWriters::Write3DS(const ZELPrivateData& data, const std::filesystem::path& path, const double[3],
                                const hvector<CVGString>& textureReferences) {
  const hvector<ZELFloatVector3>& vertices = data.vertices;
  const hvector<ZELSimpleTriangle>& triangles = data.triangles;
  const bool textured = !textureReferences.empty();
  ZELCheck3DSLimits(data, textured);
  std::vector<std::string> mapNames;
  for (const CVGString& reference : textureReferences) {
    mapNames.push_back(ZELExportFileName(reference));
    if (mapNames.back().size() > ZEL3DSMaxNameLength) throw CVGException("failed to get short texture filename");
  }

  // Every index is checked before lib3ds's lists are filled through it.
  const std::size_t V = vertices.size();
  const std::size_t F = triangles.size();
  const std::size_t T = data.texCoords.size();
  for (const ZELSimpleTriangle& t : triangles)
    for (int k = 0; k < 3; ++k)
      if (t[k] < 0 || static_cast<std::size_t>(t[k]) >= V) throw CVGException("model data inconsistent");
  if (textured) {
    // Corner k of texCoordTriangles[t] belongs to corner k of triangles[t], so both lists must
    // have the same length.
    if (data.texCoordTriangles.size() != F) throw CVGException("texture data inconsistent");
    for (const ZELSimpleTriangle& t : data.texCoordTriangles)
      for (int k = 0; k < 3; ++k)
        if (t[k] < 0 || static_cast<std::size_t>(t[k]) >= T) throw CVGException("texture data inconsistent");
  }

  std::unique_ptr<Lib3dsFile, FileFree> file(lib3ds_file_new());
  if (!file) Lib3dsFailed();
  file->ambient[0] = file->ambient[1] = file->ambient[2] = 0.8f;

  // The materials: one per texture map, or one untextured whose name and grey
  // come from three digits of the generator.
  int digits[3] = {9, 9, 9};
  std::string baseName = "Tavo3Dmtl";
  if (!textured) {
    // Digits 4, 7, 2 name the material Tavo3Dmtl472 and set its diffuse to about 0.267, 0.467 and
    // 0.133, one digit a channel.
    for (int& d : digits) d = suffixes->Next() % 10;
    for (int d : digits) baseName += static_cast<char>('0' + d);
  }
  const std::size_t materialCount = textured ? mapNames.size() : 1;
  std::vector<std::string> materialNames;
  for (std::size_t m = 0; m < materialCount; ++m) {
    Lib3dsMaterial* material = lib3ds_material_new();
    if (material == nullptr) Lib3dsFailed();
    materialNames.push_back(m == 0 ? baseName : baseName + std::to_string(m));
    CopyName(material->name, materialNames.back());
    for (int c = 0; c < 3; ++c) {
      material->ambient[c] = static_cast<float>(digits[c]) / 9.0f * 0.5f;
      material->diffuse[c] = static_cast<float>(digits[c]) / 9.0f * 0.6f;
      material->specular[c] = 0.1f;
    }
    material->shininess = 0.0f;
    material->shin_strength = 0.0f;
    material->use_blur = LIB3DS_FALSE;
    material->blur = 0.0f;
    material->transparency = 0.0f;
    material->falloff = 0.0f;
    material->shading = LIB3DS_PHONG;
    material->wire_size = 1.0f;
    if (textured) {
      CopyName(material->texture1_map.name, mapNames[m]);
      material->texture1_map.percent = 1.0f;
      material->texture1_map.blur = 0.0f;
    }
    // From here the file owns the material and frees it along with itself.
    lib3ds_file_insert_material(file.get(), material);
  }

  Lib3dsMesh* mesh = lib3ds_mesh_new("Tavo3Dmesh");
  if (mesh == nullptr) Lib3dsFailed();
  lib3ds_file_insert_mesh(file.get(), mesh);
  const std::size_t P = textured ? T : V;
  if (!lib3ds_mesh_new_point_list(mesh, static_cast<Lib3dsDword>(P)) ||
      !lib3ds_mesh_new_face_list(mesh, static_cast<Lib3dsDword>(F)))
    Lib3dsFailed();
  if (textured) {
    if (!lib3ds_mesh_new_texel_list(mesh, static_cast<Lib3dsDword>(T))) Lib3dsFailed();
    for (std::size_t t = 0; t < F; ++t) {
      for (int k = 0; k < 3; ++k) {
        // Points are numbered by texture coordinate, not by vertex: a corner with vertex 5 and
        // coordinate 12 puts vertex 5's position into point 12. A vertex used with two coordinates
        // thus becomes two points, each with its own texel.
        const ZELFloatVector3& v = vertices[static_cast<std::size_t>(triangles[t][k])];
        const std::size_t x = static_cast<std::size_t>(data.texCoordTriangles[t][k]);
        mesh->pointL[x].pos[0] = v.x * 100.0f;
        mesh->pointL[x].pos[1] = v.y * 100.0f;
        mesh->pointL[x].pos[2] = v.z * 100.0f;
        mesh->texelL[x][0] = data.texCoords[x].x;
        mesh->texelL[x][1] = data.texCoords[x].y;
      }
    }
  } else {
    const double mm = data.matUnitsMM;
    for (std::size_t i = 0; i < V; ++i) {
      mesh->pointL[i].pos[0] = static_cast<float>(vertices[i].x * mm);
      mesh->pointL[i].pos[1] = static_cast<float>(vertices[i].y * mm);
      mesh->pointL[i].pos[2] = static_cast<float>(vertices[i].z * mm);
    }
  }

  // Faces, each with its map's material: the triangles are stored grouped by
  // map; triangles past the per-map counts stay with the last map.
  std::size_t map = 0;
  // mapEnd is the first triangle past the current map's group.
  std::size_t mapEnd = data.mapTriangleCounts.empty() ? F : data.mapTriangleCounts[0];
  for (std::size_t t = 0; t < F; ++t) {
    // A loop rather than a single step, so that maps without triangles are skipped: with counts 2,
    // 0, 3, triangle 2 moves straight from map 0 to map 2. The bound on materialCount keeps map a
    // valid index into materialNames.
    while (t >= mapEnd && map + 1 < materialCount && map + 1 < data.mapTriangleCounts.size())
      mapEnd += data.mapTriangleCounts[++map];
    Lib3dsFace& face = mesh->faceL[t];
    CopyName(face.material, materialNames[map]);
    // Must be the same numbering the points were filled by: texture coordinates when textured,
    // else vertices.
    const ZELSimpleTriangle& corners = textured ? data.texCoordTriangles[t] : triangles[t];
    for (int k = 0; k < 3; ++k) face.points[k] = static_cast<Lib3dsWord>(corners[k]);
    face.flags = LIB3DS_FACE_FLAG_VIS_AC | LIB3DS_FACE_FLAG_VIS_BC | LIB3DS_FACE_FLAG_VIS_AB;
    face.smoothing = 1;
    // (V1 - V2) x (V0 - V2) of the unscaled vertices, of unit length.
    const ZELFloatVector3& v0 = vertices[static_cast<std::size_t>(triangles[t][0])];
    const ZELFloatVector3& v1 = vertices[static_cast<std::size_t>(triangles[t][1])];
    const ZELFloatVector3& v2 = vertices[static_cast<std::size_t>(triangles[t][2])];
    const double a[3] = {v1.x - v2.x, v1.y - v2.y, v1.z - v2.z};
    const double b[3] = {v0.x - v2.x, v0.y - v2.y, v0.z - v2.z};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has no direction; it gets a zero normal instead of a division by
    // zero.
    for (int k = 0; k < 3; ++k) face.normal[k] = length > 0 ? static_cast<float>(n[k] / length) : 0.0f;
  }

  // Declared before io, which holds a pointer to it, so that it outlives io when an exception
  // unwinds.
  MemoryIo memory;
  std::unique_ptr<Lib3dsIo, IoFree> io(
      lib3ds_io_new(&memory, MemoryIo::Error, MemoryIo::Seek, MemoryIo::Tell, MemoryIo::Read, MemoryIo::Write));
  if (!io || !lib3ds_file_write(file.get(), io.get())) Lib3dsFailed();
  io.reset();
  file.reset();
  WriteFile(path, memory.bytes);
}
