#pragma once
// Helpers of the binary model format shared by its writer, reader, tools and
// tests.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/ZELBitStream.h"
#include "geometry/ZELSimpleTriangle.h"
#include "mesh/ZELTriangulation.h"

inline constexpr const char* kBinaryModelHeader = "#3ZUVE Binary Output Format 1.0";

// Bits per vertex coordinate for a quality: quality / 10 rounded half up,
// plus 6, within 7..30.
int CoordinateBitsForQuality(int quality);
// The smallest k >= 1 with n < 2^k (n itself must fit as the terminator).
int IndexBitsForCount(std::uint64_t n);
// The smallest p >= 1 with m <= 2^p.
int BasisIndexBitsForCount(std::uint64_t m);

// The triangle across edge j of triangle t (corner j to corner j + 1) when a
// strip may continue onto it: the neighbour runs that edge the opposite way.
// -1 otherwise. back receives the neighbour's edge that leads back to t.
int StripNeighbour(const ZELTriangulation& mesh, int t, int j, int* back = nullptr);

// Writes the marked triangles (flag 1) of mesh as strips of k-bit indices
// ended by the terminator n, unmarking them. The start of each strip is the
// marked triangle with the most blocked edges (the first in mesh order on a
// tie).
void WriteTriangleStrips(ZELBitStream& stream, const ZELTriangulation& mesh,
                         std::vector<std::uint8_t>& flags, int k, std::uint32_t n);
// The same over the triangles first..last - 1 only (flags outside stay 0).
void WriteTriangleStrips(ZELBitStream& stream, const ZELTriangulation& mesh,
                         std::vector<std::uint8_t>& flags, int first, int last, int k,
                         std::uint32_t n);

// The same for a mesh given by the corners of its triangles (vertices below
// vertexCount), as the model writer runs it: the strips come out exactly as
// over a ZELArrayTriangulation of these triangles.
void WriteTriangleStrips(ZELBitStream& stream, const ZELSimpleTriangle* corners, int count,
                         std::size_t vertexCount, std::vector<std::uint8_t>& flags, int k, std::uint32_t n);

// The texture map file of an undo model file: the same name with ".jpg".
std::filesystem::path UndoTextureFileFor(const std::filesystem::path& modelFile);
