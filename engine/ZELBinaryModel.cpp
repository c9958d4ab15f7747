// The binary model format: writer, reader and the triangle strips; the base
// mesh operations of the engine data that they use.

#include "engine/ZELBinaryModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <ios>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "engine/ZELPrivateData.h"
#include "imaging/CVGImageIO.h"
#include "mesh/ZELArrayTriangulation.h"

namespace {

// The most triangles that subdividing a model may make per byte read (see
// ReadBinaryModel).
constexpr std::uint64_t kSubdividedTrianglesPerByte = 64;

// Starting bounds for one axis. If no finite coordinate comes, they stay crossed, the extent is
// negative (-2000000), and the writer's test extent > 0.0 stores 0 instead of scaling by it.
constexpr double kNoVertexMin = 1000000.0;
constexpr double kNoVertexMax = -1000000.0;

// A number with its lowest bits set, also the largest value a field of that width holds: Ones(7)
// is 127. The width must stay below 64, as a shift by the full width of the type is undefined;
// callers here pass at most 32.
std::uint64_t Ones(int bits) { return (std::uint64_t{1} << bits) - 1; }

// Bits needed for values 0..maxValue (at least 1).
int BitsFor(std::uint64_t maxValue) {
  // Examples: 0 and 1 need 1 bit, 255 needs 8, 256 needs 9. The test bits < 64 comes first so that
  // the shift stays defined for the largest values.
  int bits = 1;
  while (bits < 64 && maxValue >= (std::uint64_t{1} << bits)) ++bits;
  return bits;
}

// The one exit for bytes that contradict themselves or the format, so a caller can tell damaged
// data from a read that failed for a passing reason, which has its own exception type.
[[noreturn]] void Damaged() { throw ZELDamagedBinaryModelException(); }

// For the writer's preconditions. It throws a plain CVGException, not the damaged-model one,
// because the fault lies in the model handed in and not in bytes read.
void Require(bool condition, const char* message) {
  if (!condition) throw CVGException(message);
}

// Reads a field width stored in one byte. ReadBits gives at most 32 bits, and a width of 0 would
// make Ones(width) zero, by which ReadVertices and ReadBasis divide.
int ReadByteField(ZELInputBitStream& in) {
  const int value = static_cast<int>(in.ReadBits(8));
  if (value < 1 || value > 32) Damaged();
  return value;
}

// The reader's count must fit in what is left of the section (whose size the
// stream has held against the bytes there), before anything is reserved.
void CheckFits(const ZELInputBitStream& in, std::uint64_t count, std::uint64_t bitsEach) {
  // Divides instead of multiplying, so that a huge count cannot overflow the product. With 100
  // bits left and 30 bits each, 3 items pass and 4 are refused.
  if (bitsEach != 0 && count > in.BitsLeft() / bitsEach) Damaged();
}

// File fields are unsigned 32-bit numbers while the model keeps int, so values from 2^31 up are
// refused here instead of turning negative.
int ToInt(std::uint32_t value) {
  if (value > static_cast<std::uint32_t>(INT_MAX)) Damaged();
  return static_cast<int>(value);
}

}  // namespace

// A tenth of the quality, halves rounded up, plus 6, held to 7..30. Quality 100 gives 16 bits, 15
// gives 8, 0 gives 7, and 240 or more gives 30. The upper limit keeps a coordinate within one
// 32-bit write.
int CoordinateBitsForQuality(int quality) {
  const long long rounded = static_cast<long long>(std::floor(quality / 10.0 + 0.5));
  const long long bits = rounded + 6;
  return static_cast<int>(bits < 7 ? 7 : bits > 30 ? 30 : bits);
}

// The width must hold n itself and not just n - 1, since n serves as the terminator in the index
// lists. 255 vertices need 8 bits, 256 need 9.
int IndexBitsForCount(std::uint64_t n) { return BitsFor(n); }

// Basis indices run from 0 to m - 1 with no terminator, so unlike IndexBitsForCount an exact power
// of two needs no extra bit: m = 256 gives 8, 257 gives 9, and 0 to 2 give 1.
int BasisIndexBitsForCount(std::uint64_t m) {
  int p = 1;
  while (p < 63 && m > (std::uint64_t{1} << p)) ++p;
  return p;
}

// The texture lies beside the model under the same stem: a/model.bin gives a/model.jpg.
// ReadBinaryModelFile loads this path, whatever name the model stores.
std::filesystem::path UndoTextureFileFor(const std::filesystem::path& modelFile) {
  std::filesystem::path texture = modelFile;
  texture.replace_extension(".jpg");
  return texture;
}

// ---- triangle strips

int StripNeighbour(const ZELTriangulation& mesh, int t, int j, int* back) {
  // The neighbour across edge j counts only if it runs that edge the other way: where t goes from
  // a to b, it must go from b to a. Otherwise the strip rule would rebuild it with its winding
  // turned. On -1, *back is left untouched, so callers set it beforehand.
  const int g = mesh.GetNeighbour(t, j);
  if (g < 0) return -1;
  const int a = mesh.GetCornerVertex(t, j);
  const int b = mesh.GetCornerVertex(t, (j + 1) % 3);
  for (int m = 0; m < 3; ++m) {
    if (mesh.GetCornerVertex(g, m) == b && mesh.GetCornerVertex(g, (m + 1) % 3) == a) {
      if (back) *back = m;
      return g;
    }
  }
  return -1;
}

namespace {

// Where a strip may go from a triangle: across each edge j, the neighbour
// (or -1) and the neighbour's edge back.
struct StripLinks {
  std::array<int, 3> neighbour;
  std::array<int, 3> back;
};

// The links of every triangle of a mesh given by its corners, the same as
// StripNeighbour over a triangulation of these triangles gives: the uses of
// every edge are filed under its smaller vertex in mesh order and matched as
// the triangulation's neighbour table matches them (a third user of an edge
// leaves a border there), then a neighbour counts only when it runs the edge
// the opposite way. Corners must name vertices below vertexCount.
std::vector<StripLinks> StripLinksOf(const ZELSimpleTriangle* corners, int count, std::size_t vertexCount) {
  // One triangle's use of an edge. The smaller vertex is not stored, as it is the number of the
  // bucket the use lies in.
  struct EdgeUse {
    int larger;
    int triangle;
    int edge;
  };
  // A counting sort. Counts go one slot ahead, so that after the running sum the uses of vertex v
  // lie in bucketStart[v] .. bucketStart[v + 1] - 1. Smaller vertices 0, 0, 1 count as 0, 2, 1 and
  // sum to 0, 2, 3.
  std::vector<int> bucketStart(vertexCount + 1, 0);
  for (int t = 0; t < count; ++t)
    for (int j = 0; j < 3; ++j)
      ++bucketStart[static_cast<std::size_t>(std::min(corners[t][j], corners[t][(j + 1) % 3])) + 1];
  for (std::size_t v = 0; v < vertexCount; ++v) bucketStart[v + 1] += bucketStart[v];
  std::vector<EdgeUse> uses(static_cast<std::size_t>(bucketStart[vertexCount]));
  {
    // Write positions, moved on as the uses are filed. They are a copy because the matching below
    // still needs the untouched starts.
    std::vector<int> fill(bucketStart.begin(), bucketStart.end() - 1);
    for (int t = 0; t < count; ++t)
      for (int j = 0; j < 3; ++j) {
        const int a = corners[t][j], b = corners[t][(j + 1) % 3];
        uses[static_cast<std::size_t>(fill[static_cast<std::size_t>(std::min(a, b))]++)] = {std::max(a, b), t, j};
      }
  }
  // Every use lies in the bucket of one vertex and gives the links of its own
  // triangle edge only, so the buckets can be matched in any order or split.
  std::vector<StripLinks> links(static_cast<std::size_t>(count));
  const auto match = [&](std::size_t vBegin, std::size_t vEnd) {
    for (std::size_t v = vBegin; v < vEnd; ++v) {
      const auto first = uses.begin() + bucketStart[v];
      const auto last = uses.begin() + bucketStart[v + 1];
      // Short buckets are sorted in place by insertion, long ones by the library. Both keep uses
      // of the same edge in mesh order: the insertion moves an entry only past a strictly larger
      // one. After this, the uses of one edge lie side by side.
      if (last - first <= 32) {
        for (auto i = first + 1; i < last; ++i)
          for (auto j = i; j != first && (j - 1)->larger > j->larger; --j) std::iter_swap(j - 1, j);
      } else {
        std::stable_sort(first, last, [](const EdgeUse& x, const EdgeUse& y) { return x.larger < y.larger; });
      }
      for (auto group = first; group != last;) {
        auto end = group + 1;
        while (end != last && end->larger == group->larger) ++end;
        // The slots end as one user A: (A, -1); two users A, B: (A, B); three or more: (-1, last).
        // Each user then takes the slot that is not itself, so A alone gets a border, A and B get
        // each other, and with three or more all of them get -1.
        int slot0 = group->triangle, slot1 = -1;
        for (auto u = group + 1; u != end; ++u) {
          if (slot1 != -1) slot0 = -1;
          slot1 = u->triangle;
        }
        for (auto u = group; u != end; ++u) {
          const int t = u->triangle, j = u->edge;
          const int g = slot0 == t ? slot1 : slot0;
          StripLinks& l = links[static_cast<std::size_t>(t)];
          // Written for each use before any test, so every edge of every triangle ends with
          // defined links, border or not.
          l.neighbour[static_cast<std::size_t>(j)] = -1;
          l.back[static_cast<std::size_t>(j)] = -1;
          if (g < 0) continue;
          // The same opposite-direction test as in StripNeighbour; the two must stay alike, or the
          // two ways of writing strips would give different bytes for one mesh.
          const int a = corners[t][j], b = corners[t][(j + 1) % 3];
          for (int m = 0; m < 3; ++m)
            if (corners[g][m] == b && corners[g][(m + 1) % 3] == a) {
              l.neighbour[static_cast<std::size_t>(j)] = g;
              l.back[static_cast<std::size_t>(j)] = m;
              break;
            }
        }
        group = end;
      }
    }
  };
  // The parallel helper is given its range as int, so a vertex count beyond that is matched in a
  // single call on this thread.
  if (vertexCount > static_cast<std::size_t>(INT_MAX))
    match(0, vertexCount);
  else
    CVGParallelRows(static_cast<int>(vertexCount), uses.size(), [&](int vBegin, int vEnd) {
      match(static_cast<std::size_t>(vBegin), static_cast<std::size_t>(vEnd));
    });
  return links;
}

// A set of indices 0 .. size - 1 with the smallest member at hand: one bit
// per index and, level upon level, one bit per non-empty word below.
class IndexSet {
public:
  // Each level has one bit per word of the level below, up to a level of one word: size 5000 gives
  // 79, 2 and 1 words. Size 0 still gets one word, so Smallest can look at the top level without a
  // special case.
  explicit IndexSet(std::size_t size) {
    std::size_t words = size;
    do {
      words = std::max<std::size_t>((words + 63) / 64, 1);
      levels.emplace_back(words, 0);
    } while (words > 1);
  }
  // Climbs only while the word was empty before; otherwise the levels above already have its bit.
  // Inserting a member twice changes nothing.
  void Insert(std::size_t i) {
    for (std::vector<std::uint64_t>& level : levels) {
      std::uint64_t& word = level[i / 64];
      const bool wasEmpty = word == 0;
      word |= std::uint64_t{1} << (i % 64);
      if (!wasEmpty) return;
      i /= 64;
    }
  }
  // Climbs only while the word has become empty, since the bit above must stay as long as another
  // member remains in it.
  void Erase(std::size_t i) {
    for (std::vector<std::uint64_t>& level : levels) {
      std::uint64_t& word = level[i / 64];
      word &= ~(std::uint64_t{1} << (i % 64));
      if (word != 0) return;
      i /= 64;
    }
  }
  // The smallest member, or -1 when empty.
  long long Smallest() const {
    if (levels.back()[0] == 0) return -1;
    // Walks from the top level down, taking the lowest set bit each time. With 130 alone in a
    // two-level set, the top gives word 2, and bit 2 of that word gives 2 * 64 + 2 = 130. The word
    // reached is never zero, as the bit above says so.
    std::size_t i = 0;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
      i = i * 64 + static_cast<std::size_t>(std::countr_zero((*level)[i]));
    return static_cast<long long>(i);
  }

private:
  std::vector<std::vector<std::uint64_t>> levels;  // finest first
};

// The strips of the marked triangles first .. last - 1 (see
// WriteTriangleStrips); links and corners cover the whole mesh.
void WriteStripRun(ZELBitStream& stream, const ZELSimpleTriangle* corners, const std::vector<StripLinks>& links,
                   std::vector<std::uint8_t>& flags, int first, int last, int k, std::uint32_t n) {
  // An empty range, such as a patch with no triangles, gives 0 here; the sets then stay empty and
  // nothing is written.
  const auto count = static_cast<std::size_t>(last > first ? last - first : 0);
  // For each triangle of the run, the number of its edges that lead to no open triangle. It is
  // indexed from first, not from the start of the mesh.
  std::vector<int> blocked(count, 0);
  const auto at = [&](int t) { return static_cast<std::size_t>(t - first); };
  // marked looks at the whole mesh, open also asks that the triangle lies in this run. Strips step
  // only onto open triangles, so no strip leaves first .. last - 1.
  const auto marked = [&](int g) { return g >= 0 && flags[static_cast<std::size_t>(g)] != 0; };
  const auto open = [&](int g) { return marked(g) && g >= first && g < last; };
  // A triangle whose neighbour runs an edge shared by three or more triangles
  // may count one blocked edge twice; it waits among those with three.
  const auto bucketOf = [](int c) { return static_cast<std::size_t>(std::min(c, 3)); };
  const auto linksOf = [&](int t) -> const StripLinks& { return links[static_cast<std::size_t>(t)]; };

  // The marked triangles by blocked count; counts only grow.
  std::array<IndexSet, 4> buckets{IndexSet(count), IndexSet(count), IndexSet(count), IndexSet(count)};
  for (int t = first; t < last; ++t) {
    if (!flags[static_cast<std::size_t>(t)]) continue;
    int c = 0;
    for (int j = 0; j < 3; ++j) c += !open(linksOf(t).neighbour[static_cast<std::size_t>(j)]);
    blocked[at(t)] = c;
    buckets[bucketOf(c)].Insert(at(t));
  }
  // Takes t out of the run and raises the count of each open neighbour. The flag is cleared first:
  // a triangle that uses one edge in both directions, such as (0, 1, 0), can be its own neighbour
  // and would otherwise be put back.
  const auto unmark = [&](int t) {
    flags[static_cast<std::size_t>(t)] = 0;
    buckets[bucketOf(blocked[at(t)])].Erase(at(t));
    for (int j = 0; j < 3; ++j) {
      const int g = linksOf(t).neighbour[static_cast<std::size_t>(j)];
      if (!open(g)) continue;
      int& c = blocked[at(g)];
      // The set is chosen by the count, so the neighbour must leave its old set before the count
      // changes and enter the new one after.
      buckets[bucketOf(c)].Erase(at(g));
      ++c;
      buckets[bucketOf(c)].Insert(at(g));
    }
  };

  // Each turn writes one strip, starting at the open triangle with the most blocked edges and,
  // among equals, the smallest index. This makes the output depend on the mesh alone. The loop
  // ends when every marked triangle of the run has been written.
  for (;;) {
    int t = -1;
    for (int c = 3; c >= 0 && t < 0; --c) {
      const long long smallest = buckets[static_cast<std::size_t>(c)].Smallest();
      if (smallest >= 0) t = first + static_cast<int>(smallest);
    }
    if (t < 0) break;
    // e is the edge the strip came in by, and it can go on only across the other two. The first
    // triangle is therefore turned so that an unmarked edge comes first, if it has one. If all
    // three neighbours are marked but one lies outside the run, e ends at 3, which the remainders
    // below treat as 0.
    int e = 0;
    if (blocked[at(t)] != 0) {
      while (e < 3 && marked(linksOf(t).neighbour[static_cast<std::size_t>(e)])) ++e;
    }
    // Starting at corner e only rotates the triangle, so its winding is kept.
    for (int i = 0; i < 3; ++i) stream.WriteBits(k, static_cast<std::uint32_t>(corners[t][(e + i) % 3]));
    for (;;) {
      // Must come before the search for the next triangle, so that the neighbours' counts already
      // include the loss of t and t itself is no longer open.
      unmark(t);
      int best = -1;
      int bestEdge = -1;
      // Goes on to the open neighbour with more blocked edges. As a later one must be strictly
      // greater, a tie goes to edge e + 1.
      for (int step = 1; step <= 2; ++step) {
        const int edge = (e + step) % 3;
        const int g = linksOf(t).neighbour[static_cast<std::size_t>(edge)];
        if (!open(g)) continue;
        if (best < 0 || blocked[at(g)] > blocked[at(best)]) {
          best = g;
          bestEdge = edge;
        }
      }
      // The strip ends with side bit 0 and n in place of a vertex. ReadTriangleStrips refuses the
      // terminator after a side bit of 1.
      if (best < 0) {
        stream.WriteBit(false);
        stream.WriteBits(k, n);
        break;
      }
      // The side bit is 0 for edge e + 1 and 1 for edge e + 2; ReadTriangleStrips rebuilds the
      // shared edge from it.
      stream.WriteBit(bestEdge == (e + 2) % 3);
      // The neighbour's edge m is the shared one, so its corner m + 2 is the only vertex the
      // reader does not have yet. m then becomes the entry edge of the next step.
      const int m = linksOf(t).back[static_cast<std::size_t>(bestEdge)];
      stream.WriteBits(k, static_cast<std::uint32_t>(corners[best][(m + 2) % 3]));
      t = best;
      e = m;
    }
  }
}

}  // namespace

// Strips for all marked triangles of the mesh. flags needs one entry per triangle and comes back
// cleared.
void WriteTriangleStrips(ZELBitStream& stream, const ZELTriangulation& mesh,
                         std::vector<std::uint8_t>& flags, int k, std::uint32_t n) {
  WriteTriangleStrips(stream, mesh, flags, 0, mesh.GetTriangleCount(), k, n);
}

// Writes only the marked triangles in first .. last - 1 and clears their flags. The corner and
// link tables are built for the whole mesh on each call, so calling this once per patch repeats
// that work; WriteBinaryModel builds the links once and calls WriteStripRun itself.
void WriteTriangleStrips(ZELBitStream& stream, const ZELTriangulation& mesh,
                         std::vector<std::uint8_t>& flags, int first, int last, int k,
                         std::uint32_t n) {
  const int count = mesh.GetTriangleCount();
  std::vector<ZELSimpleTriangle> corners(static_cast<std::size_t>(count));
  std::vector<StripLinks> links(static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t)
    for (int j = 0; j < 3; ++j) {
      corners[static_cast<std::size_t>(t)][j] = mesh.GetCornerVertex(t, j);
      StripLinks& l = links[static_cast<std::size_t>(t)];
      // Set beforehand because StripNeighbour leaves it alone when it finds no usable neighbour.
      l.back[static_cast<std::size_t>(j)] = -1;
      l.neighbour[static_cast<std::size_t>(j)] = StripNeighbour(mesh, t, j, &l.back[static_cast<std::size_t>(j)]);
    }
  WriteStripRun(stream, corners.data(), links, flags, first, last, k, n);
}

// For a mesh held as plain corners. Each corner must lie in 0 .. vertexCount - 1, as StripLinksOf
// uses them as array indices unchecked.
void WriteTriangleStrips(ZELBitStream& stream, const ZELSimpleTriangle* corners, int count,
                         std::size_t vertexCount, std::vector<std::uint8_t>& flags, int k, std::uint32_t n) {
  WriteStripRun(stream, corners, StripLinksOf(corners, count, vertexCount), flags, 0, count, k, n);
}

// ---- base mesh

void ZELPrivateData::ClearBaseMesh() {
  // The control points must go together with the mesh they belong to: SubdivideBaseMesh hands any
  // it finds to the subdivider and stores new ones only when the list was empty.
  baseTriangles = hvector<ZELSimpleTriangle>();
  baseVertices = hvector<ZELFloatVector3>();
  baseControlPoints = hvector<ZELFloatVector3>();
}

int ZELPrivateData::GetSubdivisionLevels() const {
  const auto modelCount = static_cast<std::uint64_t>(triangles.size());
  const auto baseCount = static_cast<std::uint64_t>(baseTriangles.size());
  if (modelCount == 0) return 0;
  // An empty base must be refused here, as four times 0 stays 0 and the loop below would not end.
  if (baseCount == 0) throw CVGException("no subdivision base mesh");
  int n = 0;
  // Each level makes four triangles of one, so this counts the steps from the base to at least the
  // model's size: 20 and 320 give 2. A size between two steps is rounded up, and a model no larger
  // than its base gives 0.
  for (std::uint64_t c = baseCount; c < modelCount; c *= 4) ++n;
  return n;
}

void ZELPrivateData::SubdivideBaseMesh(int levels) {
  if (!subdivider) throw CVGException("no subdivision surface support installed");
  // Shares of the base mesh taken under the lock; the work runs on them, and
  // its results are published under the lock, so that views drawing the
  // model see the old lists or the new ones.
  hvector<ZELFloatVector3> meshVertices, controlPoints;
  hvector<ZELSimpleTriangle> meshTriangles;
  {
    ZELLockGuard guard(*this);
    if (baseTriangles.empty()) throw CVGException("no subdivision base mesh");
    meshVertices = baseVertices;
    meshTriangles = baseTriangles;
    controlPoints = baseControlPoints;
  }
  // Noted before the call, because the subdivider is handed the list itself and may fill it; only
  // a list that was empty at the start is stored back.
  const bool fillControlPoints = controlPoints.empty();
  hvector<ZELFloatVector3> newVertices;
  hvector<ZELSimpleTriangle> newTriangles;
  subdivider(meshVertices, meshTriangles, controlPoints, levels, newVertices, newTriangles);
  ZELLockGuard guard(*this);
  vertices = newVertices;
  triangles = newTriangles;
  if (fillControlPoints) baseControlPoints = controlPoints;
}

// Rebuilds the three parallel lists from textureMaps and returns the longest side of any map, or 0
// without maps. It must run again whenever textureMaps changes.
int ZELPrivateData::BuildTextureArrays() {
  texturePixels = hvector<RGBPixel*>();
  textureWidths = hvector<unsigned int>();
  textureHeights = hvector<unsigned int>();
  int largest = 0;
  for (std::size_t i = 0; i < textureMaps.size(); ++i) {
    RGBImage& map = textureMaps[i];
    // A pointer into the map's own pixels, not a copy; it holds only as long as that image keeps
    // its pixels.
    texturePixels.push_back(map.begin());
    const int w = map.Width();
    const int h = map.Height();
    textureWidths.push_back(static_cast<unsigned int>(w));
    textureHeights.push_back(static_cast<unsigned int>(h));
    largest = std::max({largest, w, h});
  }
  return largest;
}

// ---- writer

void ZELPrivateData::WriteBinaryModel(std::ostream& out, const hvector<CVGString>& textureNames,
                                      int quality, bool fullModel) const {
  hvector<ZELFloatVector3> meshVertices = fullModel ? vertices : GetVertices();
  hvector<ZELSimpleTriangle> meshTriangles = fullModel ? triangles : GetTriangles();
  // With a base mesh, that mesh and the number of levels are written in place of the subdivided
  // one, whatever fullModel says; the reader subdivides again. n, k and the index checks below
  // then refer to the base mesh.
  const bool subdivided = HasBaseMesh();
  int levels = 0;
  if (subdivided) {
    meshVertices = baseVertices;
    meshTriangles = baseTriangles;
    levels = GetSubdivisionLevels();
    // The count is stored in 8 bits.
    Require(levels <= 255, "too many subdivision levels to write");
  }

  // Everything is checked before the first byte goes out.
  const std::uint64_t n = meshVertices.size();
  // n is stored as a 32-bit count and again, in k bits, as the terminator of the strips, so both
  // must fit.
  Require(n < (std::uint64_t{1} << 32) - 1, "too many vertices to write");
  const std::uint64_t triangleCount = meshTriangles.size();
  for (const ZELSimpleTriangle& t : std::as_const(meshTriangles))
    for (int c = 0; c < 3; ++c)
      Require(t[c] >= 0 && static_cast<std::uint64_t>(t[c]) < n, "model triangle names a missing vertex");
  const int b = CoordinateBitsForQuality(quality);
  const int k = IndexBitsForCount(n);

  std::string textureName;
  if (textured) {
    Require(textureNames.size() <= 1, "require a single texture map");
    if (textureNames.size() == 1 && textureNames[0].CStr()) textureName = textureNames[0].CStr();
  }

  const bool withPatches = textured && texturePatches;
  ZELPatchRecord patches;
  hvector<int> counts;
  int basisBits = 1;
  int componentBits = 1;
  int countBits = 1;
  int rectBits = 1;
  if (withPatches) {
    patches = texturePatches->GetPatchRecord();
    // The patch runs of the mesh written: the full mesh's own, or the
    // shown detail level's when that level is the mesh written.
    const bool levelMesh = fullModel && !patches.decimatedPatchSizes.empty() &&
                           triangles.size() < decimatedTriangles.size();
    counts = levelMesh ? patches.decimatedPatchSizes : patches.patchSizes;
    const std::uint64_t m = patches.directions.size();
    Require(m < (std::uint64_t{1} << 32), "too many basis vectors to write");
    basisBits = BasisIndexBitsForCount(m);
    // Up to 6 vectors get one bit and a sign per component, which can say only -1, 0 or 1: enough
    // for directions along the axes, while others are rounded to them. More vectors get 24 bits.
    componentBits = m <= 6 ? 1 : 24;
    // The bound of 1 keeps the scaled component within componentBits when it is written.
    for (const CVGFixedSizeVector<3>& d : patches.directions)
      for (int c = 0; c < 3; ++c)
        Require(std::isfinite(d[c]) && std::fabs(d[c]) <= 1.0, "basis vector component too wide to write");
    // counts, bases and tileRects run in parallel, one entry per patch, and are indexed together
    // below.
    Require(patches.bases.size() == counts.size() && patches.tileRects.size() == counts.size(),
            "texture patch lists differ in length");
    // The unit is stored in one byte and divides every rectangle side, so it must be neither 0 nor
    // above 255.
    Require(patches.blockSize >= 1 && patches.blockSize <= 255, "texture patch unit too wide to write");
    Require(patches.mapSize >= 0, "texture map size out of range");
    Require(std::isfinite(patches.leftInset) && std::isfinite(patches.rightInset) &&
                std::isfinite(patches.bottomInset) && std::isfinite(patches.topInset),
            "texture patch inset not finite");
    std::uint64_t total = 0;
    int largest = 0;
    for (int c : std::as_const(counts)) {
      Require(c >= 0, "texture patch count out of range");
      total += static_cast<std::uint64_t>(c);
      largest = std::max(largest, c);
    }
    // The patches own consecutive runs of the triangle list. A sum that is too small would leave
    // triangles unwritten, and one too large would run past the end of the list; the reader makes
    // the same check.
    Require(total == triangleCount, "texture patches do not cover the triangles");
    countBits = BitsFor(static_cast<std::uint64_t>(largest));
    // Rectangle sides are stored in whole units: a map size of 512 with unit 16 gives values up to
    // 32, thus 6 bits. A side that is no multiple of the unit loses its remainder, so 35 comes
    // back as 32.
    rectBits = BitsFor(static_cast<std::uint64_t>(patches.mapSize / patches.blockSize));
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const auto& basis = patches.bases[i];
      Require(basis.first >= 0 && static_cast<std::uint64_t>(basis.first) < m && basis.second >= 0 &&
                  static_cast<std::uint64_t>(basis.second) < m,
              "texture patch basis out of range");
      for (int c = 0; c < 4; ++c) {
        const int v = patches.tileRects[i][c];
        Require(v >= 0 && static_cast<std::uint64_t>(v / patches.blockSize) <= Ones(rectBits),
                "texture patch rectangle too wide to write");
      }
    }
  }

  // The decimation sequence goes out only with the mesh as GetVertices and GetTriangles give it,
  // neither with a base mesh nor with the full model.
  const bool withDecimation = !subdivided && !fullModel && maxDetail != 0 && !decimationSequence.empty();
  if (withDecimation) {
    Require(currentDetail >= 0 && maxDetail >= 0, "decimation detail out of range");
    for (int v : decimationSequence)
      Require(v >= 0 && static_cast<std::uint64_t>(v) <= Ones(k), "decimation entry too wide to write");
  }

  ZELBitStream stream(out);
  stream.WriteString(kBinaryModelHeader);

  if (subdivided) {
    stream.BeginSection("#subdivision");
    stream.WriteString("loop_subdivision");
    stream.WriteBits(8, static_cast<std::uint32_t>(levels));
    stream.EndSection();
  }

  // Vertices.
  double lo[3] = {kNoVertexMin, kNoVertexMin, kNoVertexMin};
  double hi[3] = {kNoVertexMax, kNoVertexMax, kNoVertexMax};
  for (const ZELFloatVector3& v : std::as_const(meshVertices)) {
    const float p[3] = {v.x, v.y, v.z};
    for (int a = 0; a < 3; ++a) {
      // One infinite or NaN coordinate would spoil the range of the whole axis, so the bounds come
      // from finite values alone.
      if (!std::isfinite(p[a])) continue;
      lo[a] = std::min(lo[a], static_cast<double>(p[a]));
      hi[a] = std::max(hi[a], static_cast<double>(p[a]));
    }
  }
  // The vertices must come before the triangles and the decimation, as the reader needs n and k
  // from here to decode their indices.
  stream.BeginSection("#vertices");
  stream.WriteBits(32, static_cast<std::uint32_t>(n));
  for (int a = 0; a < 3; ++a) {
    stream.WriteReal(lo[a]);
    stream.WriteReal(hi[a]);
  }
  Trace("%d bits per vertex coordinate", b);
  stream.WriteBits(8, static_cast<std::uint32_t>(b));
  stream.WriteBits(8, static_cast<std::uint32_t>(k));
  const double steps = static_cast<double>(Ones(b));
  for (const ZELFloatVector3& v : std::as_const(meshVertices)) {
    const float p[3] = {v.x, v.y, v.z};
    for (int a = 0; a < 3; ++a) {
      const double extent = hi[a] - lo[a];
      double q = 0.0;
      // Places the coordinate on a grid of steps + 1 values over the axis range, rounding down.
      // With 7 bits and a range of 0 to 10, 5 gives 63.5, stored as 63 and read back as about
      // 4.96. A flat axis stores 0, which reads back as its single value.
      if (std::isfinite(p[a]) && extent > 0.0) q = std::trunc((p[a] - lo[a]) / extent * steps);
      // Holds back a result that rounding pushed just past either end, since it would not fit in b
      // bits.
      q = q < 0.0 ? 0.0 : q > steps ? steps : q;
      stream.WriteBits(b, static_cast<std::uint32_t>(q));
    }
  }
  stream.EndSection();

  // Triangles.
  stream.BeginSection("#triangle_strips");
  stream.WriteBits(32, static_cast<std::uint32_t>(triangleCount));
  {
    const ZELSimpleTriangle* corners = std::as_const(meshTriangles).data();
    const std::vector<StripLinks> links =
        StripLinksOf(corners, static_cast<int>(triangleCount), static_cast<std::size_t>(n));
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(triangleCount), 0);
    // Marks just this run, and WriteStripRun clears the marks again, so no flag is left over when
    // the next run starts. The links can therefore span the whole mesh without letting a strip
    // cross into another patch.
    const auto writeRun = [&](int first, int last) {
      for (int t = first; t < last; ++t) flags[static_cast<std::size_t>(t)] = 1;
      WriteStripRun(stream, corners, links, flags, first, last, k, static_cast<std::uint32_t>(n));
    };
    if (withPatches) {
      // Runs go out in patch order, so the reader gets each patch's triangles together and the
      // patch sizes still hold, though the order within a run changes.
      int first = 0;
      for (int c : std::as_const(counts)) {
        writeRun(first, first + c);
        first += c;
      }
    } else {
      writeRun(0, static_cast<int>(triangleCount));
    }
  }
  // The terminator where a new strip's first corner would stand ends the list; a model without
  // triangles has only this.
  stream.WriteBits(k, static_cast<std::uint32_t>(n));
  stream.EndSection();

  if (textured) {
    // The presence of the section is what makes the model textured when read, even if the name in
    // it is empty.
    stream.BeginSection("#texture_map_image");
    stream.WriteString(textureName);
    stream.EndSection();
  }

  if (withPatches) {
    stream.BeginSection("#patch_basis_vectors");
    stream.WriteBits(32, static_cast<std::uint32_t>(patches.directions.size()));
    stream.WriteBits(8, static_cast<std::uint32_t>(basisBits));
    stream.WriteBits(8, static_cast<std::uint32_t>(componentBits));
    // Maps -1 .. 1 onto the whole range of the signed field; ReadBasis divides by the same number.
    // With one bit the scale is 1, so 0.6 becomes 1 and 0.4 becomes 0.
    const double scale = static_cast<double>(Ones(componentBits));
    int index = 0;
    for (const CVGFixedSizeVector<3>& d : patches.directions) {
      Trace("outputing basis %d %f %f %f", index++, d[0], d[1], d[2]);
      for (int c = 0; c < 3; ++c) stream.WriteSigned(componentBits, static_cast<std::int64_t>(std::round(d[c] * scale)));
    }
    stream.EndSection();

    // Must follow the basis vectors: ReadPatches takes the width of the basis indices and their
    // limit from that section.
    stream.BeginSection("#patches");
    stream.WriteBits(8, static_cast<std::uint32_t>(countBits));
    stream.WriteBits(8, static_cast<std::uint32_t>(rectBits));
    stream.WriteBits(8, static_cast<std::uint32_t>(patches.blockSize));
    stream.WriteReal(patches.leftInset);
    stream.WriteReal(patches.rightInset);
    stream.WriteReal(patches.bottomInset);
    stream.WriteReal(patches.topInset);
    stream.WriteBits(32, static_cast<std::uint32_t>(counts.size()));
    for (std::size_t i = 0; i < counts.size(); ++i) {
      stream.WriteBits(countBits, static_cast<std::uint32_t>(counts[i]));
      stream.WriteBits(basisBits, static_cast<std::uint32_t>(patches.bases[i].first));
      stream.WriteBits(basisBits, static_cast<std::uint32_t>(patches.bases[i].second));
      // The order of the rectangle sides in the file, with the last two slots swapped. ReadPatches
      // holds the same table, and the two must change together.
      static constexpr int kRectOrder[4] = {0, 1, 3, 2};
      for (int c : kRectOrder)
        stream.WriteBits(rectBits, static_cast<std::uint32_t>(patches.tileRects[i][c] / patches.blockSize));
    }
    stream.EndSection();
  }

  if (withDecimation) {
    stream.BeginSection("#decimation");
    stream.WriteBits(32, static_cast<std::uint32_t>(currentDetail));
    stream.WriteBits(32, static_cast<std::uint32_t>(maxDetail));
    stream.WriteBits(32, static_cast<std::uint32_t>(decimationSequence.size()));
    for (int v : decimationSequence) stream.WriteBits(k, static_cast<std::uint32_t>(v));
    stream.EndSection();
  }
  stream.Flush();
}

// ---- reader

namespace {

// A model read aside, installed only when the whole read succeeded.
struct ReadModel {
  bool subdivided = false;
  int levels = 0;
  // Flags of their own, because an empty list is a valid result: a model may have 0 vertices,
  // which is not the same as having no vertex section.
  bool haveVertices = false;
  bool haveTriangles = false;
  // The number of vertices read, and so also the value that ends an index list; k below is the
  // width of each index.
  std::uint32_t n = 0;
  int k = 1;
  hvector<ZELFloatVector3> vertices;
  hvector<ZELSimpleTriangle> triangles;
  bool textured = false;
  bool haveMap = false;
  ZELPrivateData::RGBImage map;
  bool haveBasis = false;
  int basisBits = 1;
  bool havePatchSet = false;
  bool havePatches = false;
  ZELPatchRecord patches;
  bool haveDecimation = false;
  int currentDetail = 0;
  int maxDetail = 0;
  hvector<int> decimationSequence;
};

// An index of k bits: below n, or the terminator n (true).
bool ReadIndex(ZELInputBitStream& in, const ReadModel& model, std::int32_t& index) {
  // k bits can hold more than n. With n = 5 and k = 3, 0 to 4 are vertices, 5 is the terminator,
  // and 6 and 7 are damage.
  const std::uint32_t v = in.ReadBits(model.k);
  if (v > model.n) Damaged();
  index = static_cast<std::int32_t>(v);
  return v == model.n;
}

void ReadVertices(ZELInputBitStream& in, ReadModel& model) {
  const std::uint32_t n = in.ReadBits(32);
  // Minimum and maximum of x, y and z in turn, so the minimum of axis a is range[2 * a].
  float range[6];
  for (float& r : range) r = in.ReadReal();
  const double extent[3] = {static_cast<double>(range[1]) - range[0], static_cast<double>(range[3]) - range[2],
                            static_cast<double>(range[5]) - range[4]};
  Trace("xrange %e yrange %e zrange %e", extent[0], extent[1], extent[2]);
  const int b = ReadByteField(in);
  const int k = ReadByteField(in);
  // The terminator n must itself fit in k bits: with 256 vertices a width of 8 is refused. A width
  // of 32 holds every n, and testing it first avoids a shift by 32.
  if (k < 32 && n >= (std::uint32_t{1} << k)) Damaged();
  CheckFits(in, n, 3u * static_cast<std::uint64_t>(b));
  const double steps = static_cast<double>(Ones(b));
  hvector<ZELFloatVector3> vertices;
  vertices.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    ZELFloatVector3 v;
    for (int a = 0; a < 3; ++a)
      v[a] = static_cast<float>(in.ReadBits(b) * (extent[a] / steps) + range[2 * a]);
    vertices.push_back(v);
  }
  // A later vertex section replaces all of this, so ReadBinaryModel checks the triangles once more
  // against the final list.
  model.vertices = vertices;
  model.n = n;
  model.k = k;
  model.haveVertices = true;
}

// Reads a plain list with three indices per triangle. It has no count; the terminator as a first
// corner ends it, and as a second or third corner it is damage.
void ReadTriangleList(ZELInputBitStream& in, ReadModel& model) {
  if (!model.haveVertices) Damaged();
  hvector<ZELSimpleTriangle> triangles;
  for (;;) {
    ZELSimpleTriangle t;
    if (ReadIndex(in, model, t.v[0])) break;
    if (ReadIndex(in, model, t.v[1]) || ReadIndex(in, model, t.v[2])) Damaged();
    triangles.push_back(t);
  }
  model.triangles = triangles;
  model.haveTriangles = true;
}

void ReadTriangleStrips(ZELInputBitStream& in, ReadModel& model) {
  if (!model.haveVertices) Damaged();
  // The count only bounds the strips: every triangle takes at least a side
  // bit and an index.
  const std::uint32_t count = in.ReadBits(32);
  CheckFits(in, count, 1u + static_cast<std::uint64_t>(model.k));
  hvector<ZELSimpleTriangle> triangles;
  for (;;) {
    ZELSimpleTriangle t;
    if (ReadIndex(in, model, t.v[0]) || ReadIndex(in, model, t.v[1]) || ReadIndex(in, model, t.v[2])) break;
    triangles.push_back(t);
    for (;;) {
      const bool side = in.ReadBit();
      std::int32_t w = 0;
      // The terminator closes the strip and must come with side bit 0, as the writer sends it.
      if (ReadIndex(in, model, w)) {
        if (side) Damaged();
        break;
      }
      // The new triangle begins with the shared edge, turned round so the winding is kept. From
      // (0, 1, 2) with new vertex 3, side 0 crosses edge 1-2 and gives (2, 1, 3); side 1 crosses
      // edge 2-0 and gives (0, 2, 3).
      t = side ? ZELSimpleTriangle(t[0], t[2], w) : ZELSimpleTriangle(t[2], t[1], w);
      triangles.push_back(t);
    }
  }
  model.triangles = triangles;
  model.haveTriangles = true;
}

void ReadBasis(ZELInputBitStream& in, ReadModel& model) {
  const std::uint32_t m = in.ReadBits(32);
  const int p = ReadByteField(in);
  const int q = ReadByteField(in);
  // Each vector has three components of q bits and a sign.
  CheckFits(in, m, 3u * (static_cast<std::uint64_t>(q) + 1));
  const double scale = static_cast<double>(Ones(q));
  hvector<CVGFixedSizeVector<3>> directions;
  directions.reserve(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    CVGFixedSizeVector<3> d{};
    for (int c = 0; c < 3; ++c) d[c] = static_cast<double>(in.ReadSigned(q)) / scale;
    Trace("read basis %d - %f %f %f", static_cast<int>(i), d[0], d[1], d[2]);
    directions.push_back(d);
  }
  model.patches.directions = directions;
  // Kept for ReadPatches, whose basis indices have this width; their section does not repeat it.
  model.basisBits = p;
  model.haveBasis = true;
  model.havePatchSet = true;
}

void ReadPatches(ZELInputBitStream& in, ReadModel& model) {
  if (!model.haveBasis) Damaged();
  const int c = ReadByteField(in);
  const int g = ReadByteField(in);
  const int unit = static_cast<int>(in.ReadBits(8));
  if (unit < 1) Damaged();
  ZELPatchRecord& set = model.patches;
  set.blockSize = unit;
  set.leftInset = in.ReadReal();
  set.rightInset = in.ReadReal();
  set.bottomInset = in.ReadReal();
  set.topInset = in.ReadReal();
  const std::uint32_t count = in.ReadBits(32);
  const int p = model.basisBits;
  // One patch is a count of c bits, two basis indices of p bits and four sides of g bits.
  CheckFits(in, count, static_cast<std::uint64_t>(c) + 2u * p + 4u * g);
  hvector<int> sizes;
  hvector<std::pair<int, int>> bases;
  hvector<ZELRect> rects;
  hvector<ZELBoundingBox> boxes;
  sizes.reserve(count);
  bases.reserve(count);
  rects.reserve(count);
  boxes.reserve(count);
  const std::uint64_t m = set.directions.size();
  int largest = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    sizes.push_back(ToInt(in.ReadBits(c)));
    const std::uint32_t u = in.ReadBits(p);
    const std::uint32_t v = in.ReadBits(p);
    if (u >= m || v >= m) Damaged();
    bases.push_back({static_cast<int>(u), static_cast<int>(v)});
    ZELRect r;
    static constexpr int kRectOrder[4] = {0, 1, 3, 2};
    for (int slot : kRectOrder) {
      // Multiplied in 64 bits, as a 32-bit field times a unit of up to 255 does not fit in 32.
      const std::uint64_t value = static_cast<std::uint64_t>(in.ReadBits(g)) * static_cast<std::uint64_t>(unit);
      if (value > static_cast<std::uint64_t>(INT_MAX)) Damaged();
      r[slot] = static_cast<int>(value);
      largest = std::max(largest, r[slot]);
    }
    rects.push_back(r);
    // The texel box is the rectangle shifted by the insets: left on slot 0, right on slot 1,
    // bottom on slot 3 and top on slot 2.
    boxes.push_back(MakeSegmentBox2D(r[0] + set.leftInset, r[1] + set.rightInset, r[3] + set.bottomInset,
                                     r[2] + set.topInset));
  }
  set.patchSizes = sizes;
  // The file holds the runs of one mesh only, so there are none for a second detail level.
  set.decimatedPatchSizes = hvector<int>();
  set.bases = bases;
  set.tileRects = rects;
  set.texelBoxes = boxes;
  // The file stores no map size, so the largest rectangle side stands in for it. That is enough to
  // write the model again, as the writer derives the width of the sides from it.
  set.mapSize = largest;
  model.havePatches = true;
  model.havePatchSet = true;
}

void ReadDecimation(ZELInputBitStream& in, ReadModel& model) {
  // The entries are k bits wide, and k comes from the vertex section.
  if (!model.haveVertices) Damaged();
  model.currentDetail = ToInt(in.ReadBits(32));
  model.maxDetail = ToInt(in.ReadBits(32));
  const std::uint32_t length = in.ReadBits(32);
  CheckFits(in, length, static_cast<std::uint64_t>(model.k));
  hvector<int> sequence;
  sequence.reserve(length);
  for (std::uint32_t i = 0; i < length; ++i) sequence.push_back(ToInt(in.ReadBits(model.k)));
  model.decimationSequence = sequence;
  model.haveDecimation = true;
}

// Failures come out in three kinds: a passing one if the file cannot be opened for now, bad_alloc
// as it is, and a CVGException for anything else wrong with the map.
ZELPrivateData::RGBImage LoadTextureMap(const std::filesystem::path& file) {
  // A map that cannot be opened now for want of descriptors or memory is
  // not damaged.
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
    ::close(fd);
  else if (ZELIsPassingReadError(errno))
    throw ZELPassingReadException(file, CVGSystemCause(errno));
  CVGGenericImage2D image;
  try {
    image = CVGImageIO::Load(file);
  } catch (const std::bad_alloc&) {
    // Passed on before the general handler below can turn a lack of memory into a failed texture
    // map.
    throw;
  } catch (const std::exception& e) {
    throw CVGException(std::string("failed to load texture map: ") + e.what());
  }
  if (!image.HasBody() || image.ColourClass() != 3 || image.Precision() != 1)
    throw CVGException("texture map is not an 8-bit RGB image");
  return ZELPrivateData::RGBImage(image);
}

}  // namespace

// Reads and checks everything into a ReadModel and touches this object only at the end, so a read
// that throws leaves the old model in place. Without allowedTextureMap a texture name is read but
// no image is loaded.
void ZELPrivateData::ReadBinaryModel(std::istream& in, const std::filesystem::path* allowedTextureMap) {
  ZELInputBitStream stream(in);
  if (!stream.Measured()) {
    // A stream that cannot be sought (a pipe) is read whole first, so that
    // every size it declares is held against the bytes it holds.
    std::string bytes;
    char chunk[4096];
    while (in.rdbuf()) {
      // Reads from the buffer directly, past the stream's own state flags; 0 or less means the
      // end.
      const std::streamsize got = in.rdbuf()->sgetn(chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    std::istringstream whole(std::move(bytes));
    // A string stream can be sought, so this second call takes the main path and does not come
    // back here.
    ReadBinaryModel(whole, allowedTextureMap);
    return;
  }
  stream.ReadHeader(kBinaryModelHeader);
  ReadModel model;
  std::string name;
  // Unknown sections count as well: a header followed by nothing is reported as no binary model,
  // one followed only by unknown sections as a damaged one.
  bool anySection = false;
  while (stream.ReadSectionName(name)) {
    anySection = true;
    Trace("nextSection = %s", name.c_str());
    if (name == "#subdivision") {
      model.subdivided = true;
      // Another scheme name is only traced; the installed subdivider is used all the same.
      if (stream.ReadString(256) != "loop_subdivision") Trace("Warning: invalid subdivision scheme");
      model.levels = static_cast<int>(stream.ReadBits(8));
    } else if (name == "#vertices") {
      ReadVertices(stream, model);
    } else if (name == "#triangles") {
      ReadTriangleList(stream, model);
    } else if (name == "#triangle_strips") {
      ReadTriangleStrips(stream, model);
    } else if (name == "#texture_map_image") {
      model.textured = true;
      const std::string mapName = stream.ReadString();
      // The stored name decides only whether a map is loaded. The path comes from the caller, so a
      // model cannot choose which file is opened.
      if (!mapName.empty()) {
        if (allowedTextureMap) {
          Trace("loading %s", allowedTextureMap->string().c_str());
          model.map = LoadTextureMap(*allowedTextureMap);
          model.haveMap = true;
        } else {
          Trace("ignoring texture map name %s", mapName.c_str());
        }
      }
    } else if (name == "#patch_basis_vectors") {
      ReadBasis(stream, model);
    } else if (name == "#patches") {
      ReadPatches(stream, model);
    } else if (name == "#decimation") {
      ReadDecimation(stream, model);
    } else {
      // An unknown section (an older or newer writer's) is skipped whole.
      stream.SkipSection();
      // Passes by the leftover check below, which is meant for sections whose content was decoded.
      continue;
    }
    // A known section ends where its content does: a size that claims more
    // would swallow the sections after it.
    if (stream.BitsLeft() >= 8) Damaged();
    // Steps over the fewer than 8 bits that may remain as padding in the last byte.
    stream.SkipSection();
  }

  // A header alone is no model; every writer puts the vertices and the
  // triangles first, and the patches with their bases: a stream without
  // them ends before its last section.
  if (!anySection) throw ZELNotBinaryModelException();
  if (!model.haveVertices || !model.haveTriangles || (model.haveBasis && !model.havePatches)) Damaged();
  // The sections must agree with each other.
  for (const ZELSimpleTriangle& t : model.triangles)
    for (int c = 0; c < 3; ++c)
      if (static_cast<std::size_t>(t[c]) >= model.vertices.size()) Damaged();
  if (model.havePatches) {
    // Summed in 64 bits, since each size alone can be as large as INT_MAX. The basis indices are
    // checked again because a later basis section may have replaced the vectors they were read
    // against.
    std::uint64_t total = 0;
    for (int s : model.patches.patchSizes) total += static_cast<std::uint64_t>(s);
    if (total != model.triangles.size()) Damaged();
    for (const auto& basis : model.patches.bases)
      if (static_cast<std::size_t>(basis.first) >= model.patches.directions.size() ||
          static_cast<std::size_t>(basis.second) >= model.patches.directions.size())
        Damaged();
  }

  hvector<ZELFloatVector3> modelVertices = model.vertices;
  hvector<ZELSimpleTriangle> modelTriangles = model.triangles;
  hvector<ZELFloatVector3> controlPoints;
  if (model.subdivided) {
    Trace("subdividing %d times", model.levels);
    // Predicts the subdivided size before any work is done and stops multiplying once it passes
    // INT_MAX, so it cannot overflow. 100 triangles at 3 levels give 6400, which needs at least
    // 100 bytes read. The limit INT_MAX / 16 protects the product stored in maxDetail below.
    std::uint64_t grown = model.triangles.size();
    for (int i = 0; i < model.levels && grown <= static_cast<std::uint64_t>(INT_MAX); ++i) grown *= 4;
    // The subdivided mesh is bounded by the bytes read as well: a writer's
    // base triangle takes several bytes with its vertices, so more than
    // kSubdividedTrianglesPerByte triangles per byte read come from a
    // damaged level count, not from a model.
    if (grown > static_cast<std::uint64_t>(INT_MAX) || model.triangles.size() > INT_MAX / 16 ||
        grown > kSubdividedTrianglesPerByte * std::max<std::uint64_t>(stream.BytesRead(), 1))
      Damaged();
    if (!subdivider) throw CVGException("cannot read a subdivided model: no subdivision surface support installed");
    subdivider(model.vertices, model.triangles, controlPoints, model.levels, modelVertices, modelTriangles);
  }
  ZELOwned<ZELPatchStore> patchSet;
  if (model.havePatchSet) {
    patchSet = patchSetMaker ? patchSetMaker() : ZELMakeOwned<ZELPatchStore, ZELPatchRecordSet>();
    if (!patchSet) throw CVGException("no texture patch set made");
    // The triangles as stored, not the subdivided ones: the patch sizes were checked against this
    // list.
    model.patches.triangles = model.triangles;
    patchSet->SetPatchRecord(model.patches);
  }

  // Reading, image loading and subdividing are done by now, so the lock is held only while the
  // results are put in place.
  ZELLockGuard guard(*this);
  ClearModel();
  texturePatches = std::move(patchSet);
  vertices = modelVertices;
  triangles = modelTriangles;
  hasModel = !model.triangles.empty();
  // The default for a file without a decimation section: one detail step per vertex. The
  // decimation section or the base mesh below replaces it.
  maxDetail = static_cast<int>(model.vertices.size());
  currentDetail = 0;
  if (model.haveDecimation) {
    currentDetail = model.currentDetail;
    maxDetail = model.maxDetail;
    decimationSequence = model.decimationSequence;
  }
  if (model.textured) {
    textured = true;
    texCoords = hvector<ZELFloatVector2>();
    texCoordTriangles = hvector<ZELSimpleTriangle>();
    mapTriangles = hvector<ZELSimpleTriangle*>();
    mapTriangleCounts = hvector<unsigned int>();
    if (model.haveMap) {
      textureMaps = hvector<RGBImage>();
      textureMaps.push_back(model.map);
      // Must follow the push, as the arrays point into the images held by textureMaps.
      textureMapSize = BuildTextureArrays();
    }
  }
  if (model.subdivided) {
    baseVertices = model.vertices;
    baseTriangles = model.triangles;
    baseControlPoints = controlPoints;
    maxDetail = 16 * static_cast<int>(baseTriangles.size());
  } else if (maxDetail != 0) {
    // Without a base mesh, the mesh as read is also the one that decimation starts from. A
    // maxDetail of 0, as for a model without vertices, leaves these lists as ClearModel left them.
    decimatedVertices = model.vertices;
    decimatedTriangles = model.triangles;
  }
}

void ZELPrivateData::ReadBinaryModelFile(const std::filesystem::path& file) {
  // Opening a stream need not set errno, so an old value is cleared and cannot be taken for the
  // cause of this failure.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    if (ZELIsPassingReadError(error)) throw ZELPassingReadException(file, CVGSystemCause(error));
    throw CVGFileException(file, "Cannot open", CVGSystemCause(error));
  }
  const std::filesystem::path texture = UndoTextureFileFor(file);
  try {
    ReadBinaryModel(in, &texture);
  } catch (const ZELPassingReadException&) {
    // This handler must stand before the one for CVGException, so that the exception keeps the
    // file and cause it was thrown with.
    throw;
  } catch (const std::ios_base::failure& e) {
    // The file's buffer throws when a read fails (EIO): that too says
    // nothing of the bytes.
    const std::error_code code = e.code();
    // Only codes of these two categories are system error numbers; a code of the stream library's
    // own would give a misleading cause, so the general text is used for it.
    const bool system = code.category() == std::system_category() || code.category() == std::generic_category();
    throw ZELPassingReadException(file, system && code.value() != 0 ? CVGSystemCause(code.value()) : "the read failed");
  } catch (const CVGException&) {
    // A read that failed (not one that met the file's end) says nothing of
    // the bytes.
    if (in.bad()) throw ZELPassingReadException(file, "the read failed");
    // The bytes were read properly, so the error concerns the content and goes on unchanged.
    throw;
  }
}
