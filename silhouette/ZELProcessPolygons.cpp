/*
 * Computes the hull by giving the generator one plane per silhouette edge, narrowing a start cube
 * to candidate cells and searching these for points where three planes meet. The search names a
 * plane by camera and edge, the generator by one running number, and planeTable leads from the
 * first to the second. Pool tasks write only to slots of their own; the calling thread alone fills
 * the generator and the levels. The member lists are replaced in the last step, after generate has
 * succeeded.
 */
#include "silhouette/ZELProcessPolygons.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/CVGProgress.h"
#include "core/CVGRandom.h"
#include "core/CVGThreadPool.h"
#include "core/Trace.h"
#include "silhouette/ZELCharacteriseCube.h"
#include "silhouette/ZELTriangulator.h"

namespace {

// Cells smaller than this part of the starting side go to the exact search
// whatever their candidate count: where the silhouette-vertex rays of three
// or more cameras meet in one point the counting test would split forever.
constexpr double kSizeFloor = 1e-9;

// Cells of stage one no longer than this along every axis are dropped.
constexpr double kStageOneMinimum = 0.1;

}  // namespace

int SplitAxis(const CVGFixedSizeVector<3>& size) {
  // The strict comparisons settle ties: (2, 2, 1) gives axis 1 and (2, 1, 2) gives axis 0.
  if (size.x > size.y) return size.z > size.x ? 2 : 0;
  return size.z > size.y ? 2 : 1;
}

void SplitCell(const ZELRectangularBox& cell, ZELRectangularBox& upper, ZELRectangularBox& lower) {
  const CVGFixedSizeVector<3> size = cell.GetSize();
  const int axis = SplitAxis(size);
  CVGFixedSizeVector<3> half = size;
  half[axis] = size[axis] / 2;
  CVGFixedSizeVector<3> centre = cell.GetCentre();
  upper = cell;
  lower = cell;
  upper.SetSize(half);
  lower.SetSize(half);
  // The halves' centres lie a quarter of the old length to each side. For length 4 around 0 the
  // upper centre is 1; the step back by 2 then starts from there and gives -1.
  centre[axis] += size[axis] / 4;
  upper.SetCentre(centre);
  centre[axis] -= size[axis] / 2;
  lower.SetCentre(centre);
}

void ZELProcessPolygons::CalculateGeometry(const hvector<CVGPerspectiveCameraModel>& cameras,
                                           const hvector<ZELPolygonSet2D>& silhouettes,
                                           double side, int edgeLimit) {
  if (cameras.size() != silhouettes.size())
    throw CVGException("ZELProcessPolygons::CalculateGeometry: one silhouette per camera");
  CVGIntervalProgressReporter reporter("Calculating geometry");
  ZELHullStatistics counts;
  ZELGLTriangulator triangulator;
  ZELPolygonGenerator generator(&triangulator);
  const int n = static_cast<int>(cameras.size());
  hvector<int> allCameras;
  for (int c = 0; c < n; ++c) allCameras.push_back(c);

  // One cone plane per silhouette edge.
  std::vector<std::vector<int>> planeTable(static_cast<std::size_t>(n));
  int nextPlane = 0;
  for (int c = 0; c < n; ++c) {
    const CVGPerspectiveCameraModel& camera = cameras[static_cast<std::size_t>(c)];
    const ZELPolygonSet2D& silhouette = silhouettes[static_cast<std::size_t>(c)];
    int edges = 0;
    const hvector<unsigned int> sizes = silhouette.PolygonSizes();
    // The sizes count edges, so their sum is the number of edges over all contours, holes
    // included.
    for (const unsigned int size : sizes) edges += static_cast<int>(size);
    const CVGEuclideanTransformation3D T = camera.GetInversePose();
    const CVGFixedSizeVector<3> C = T.Translation();
    for (int e = 0; e < edges; ++e) {
      CVGFixedSizeVector<2> p0, p1;
      silhouette.GetEdge(e, p0, p1);
      const CVGFixedSizeVector<3> P0 =
          T.TransformPoint(camera.ImageToCamera(CVGPoint2D(p0))).Vector();
      const CVGFixedSizeVector<3> P1 =
          T.TransformPoint(camera.ImageToCamera(CVGPoint2D(p1))).Vector();
      // The plane holds the camera centre and both end points of the edge, so its distance is the
      // normal's product with C. The order of the factors fixes which way the normal points, and
      // with it the side that the edge direction stands for. The end points must differ, since
      // equal rays have a zero cross product and no direction to normalise.
      CVGFixedSizeVector<3> normal = Cross(P1 - C, P0 - C);
      normal /= normal.Length();
      const double values[3] = {normal.x, normal.y, normal.z};
      generator.AddPlane(nextPlane, values, normal.Dot(C));
      // Edges are taken in order, so planeTable[c][e] is the plane of edge e. If camera 0 has 3
      // edges, they get planes 0 to 2 and edge 0 of camera 1 gets plane 3.
      planeTable[static_cast<std::size_t>(c)].push_back(nextPlane++);
    }
  }

  // Stage one: the coarse pre-pass.
  std::vector<ZELRectangularBox> candidates;
  double totalVolume = 0.0;
  {
    ZELCharacteriseCube I(cameras, silhouettes, 0);
    ZELRectangularBox start;
    // The draw shifts the cube along z, so the cell borders and the cell counts depend on the
    // state of the random generator.
    start.SetCentre({0.0, 0.0, static_cast<double>(CVGRandom::Next()) / 32767.0});
    start.SetSize({side, side, side});
    start.SetCameraList(allCameras);
    std::vector<ZELRectangularBox> work{start};
    while (!work.empty()) {
      ZELRectangularBox cell = work.back();
      work.pop_back();
      ++counts.stageOneCells;
      bool undecided = false;
      // An accepted cell is kept whole, however large; one that is neither accepted nor undecided
      // is dropped with all its content.
      if (I.PreClassify(cell, undecided)) {
        candidates.push_back(cell);
        totalVolume += cell.Volume();
      } else if (undecided) {
        const CVGFixedSizeVector<3> size = cell.GetSize();
        // One axis above the limit is enough to go on. From side 1 the cells shrink to 0.125 along
        // each axis, are split again, and are given up at 0.0625 along all three if still
        // undecided.
        if (size.x > kStageOneMinimum || size.y > kStageOneMinimum || size.z > kStageOneMinimum) {
          ZELRectangularBox upper, lower;
          SplitCell(cell, upper, lower);
          work.push_back(upper);
          work.push_back(lower);
        }
      }
    }
  }
  // Stage two starts from the full camera list again, whatever list a cell brings out of stage
  // one.
  for (ZELRectangularBox& cell : candidates) cell.SetCameraList(allCameras);
  counts.candidates = static_cast<int>(candidates.size());

  // Stage two: the vertex search, one level of splits at a time: the cells
  // of a level are searched side by side over the thread pool, their halves
  // make the next level. The vertices are then registered in the order one
  // thread searching depth first would find them: the candidates from the
  // last, each cell before its lower half and that before its upper half.
  const ZELCharacteriseCube H(cameras, silhouettes, edgeLimit);
  Trace("%d cubes", static_cast<int>(candidates.size()));
  struct Searched {
    ZELRectangularBox cell;
    std::size_t firstRecord = 0, recordCount = 0;  // in the level's records
    int lower = -1, upper = -1;                    // halves in the next level
    bool done = false;                             // neither split nor outside
  };
  struct Level {
    std::vector<Searched> cells;
    std::vector<ZELVertexPlanes> records;
  };
  std::vector<Level> levels(1);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) levels[0].cells.push_back({*it});
  candidates.clear();
  CVGThreadPool& pool = CVGThreadPool::Current();
  // Cells per batch: small enough for the progress, its pause and its cancel
  // to answer between batches.
  constexpr std::size_t kBatch = 2048;
  double doneVolume = 0.0;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    std::vector<Searched>& cells = levels[l].cells;
    // One slot per cell, sized before the tasks start, so tasks can store results without a lock.
    std::vector<std::vector<ZELVertexPlanes>> found(cells.size());
    for (std::size_t begin = 0; begin < cells.size(); begin += kBatch) {
      const int count = static_cast<int>(std::min(kBatch, cells.size() - begin));
      const int parts = std::min(count, 4 * pool.Threads());
      std::vector<int> exact(static_cast<std::size_t>(parts), 0), floor(static_cast<std::size_t>(parts), 0);
      pool.Run(parts, [&](int part) {
        // Each task searches with its own copy, so the size floor and the two counters read below
        // belong to that task.
        ZELCharacteriseCube cube = H;
        cube.SetSizeFloor(kSizeFloor * side);
        std::vector<ZELVertexPlanes> records;
        // The parts are contiguous and leave no gap, as each end is the next part's start: 10
        // cells in 4 parts are cut at 0, 2, 5, 7 and 10.
        const std::size_t from = begin + static_cast<std::size_t>(count) * static_cast<std::size_t>(part) / parts;
        const std::size_t to = begin + static_cast<std::size_t>(count) * static_cast<std::size_t>(part + 1) / parts;
        for (std::size_t k = from; k < to; ++k) {
          // Leaving early loses cells of this batch; the caller makes up for it by testing the
          // flag right after the run and giving up the whole search.
          if (CVGProgressManager::Instance().IsCancelled()) return;
          Searched& s = cells[k];
          bool undecided = false;
          if (cube.DetermineVertex3D(s.cell, undecided, records)) found[k] = records;
          s.done = !undecided;
        }
        exact[static_cast<std::size_t>(part)] = cube.ExactSearches();
        floor[static_cast<std::size_t>(part)] = cube.FloorCells();
      });
      if (CVGProgressManager::Instance().IsCancelled()) return;
      for (int part = 0; part < parts; ++part) {
        counts.exactSearches += exact[static_cast<std::size_t>(part)];
        counts.floorCells += floor[static_cast<std::size_t>(part)];
      }
      // A split cell adds nothing itself, its volume comes in through its halves, so none is
      // counted twice. With two candidates of volume 8, one settled and one half of the other
      // settled make 12 of 16, or 75 percent.
      for (std::size_t k = begin; k < begin + static_cast<std::size_t>(count); ++k)
        if (cells[k].done) doneVolume += cells[k].cell.Volume();
      reporter.NextInterval(static_cast<int>(100.0 * doneVolume / totalVolume));
      if (CVGProgressManager::Instance().IsCancelled()) return;
    }
    counts.stageTwoCells += static_cast<int>(cells.size());
    Level next;
    // Results are gathered in cell order, not in the order tasks finish, so the outcome does not
    // depend on thread timing.
    for (std::size_t k = 0; k < cells.size(); ++k) {
      Searched& s = cells[k];
      // Positions instead of pointers stay valid while the record list grows. Cells with 2, 0 and
      // 3 records start at 0, 2 and 2.
      s.firstRecord = levels[l].records.size();
      s.recordCount = found[k].size();
      levels[l].records.insert(levels[l].records.end(), found[k].begin(), found[k].end());
      // A cell with records is not split, even if it was left undecided; only an undecided cell
      // without records gets halves.
      if (s.recordCount > 0 || s.done) continue;
      ZELRectangularBox upper, lower;
      SplitCell(s.cell, upper, lower);
      s.lower = static_cast<int>(next.cells.size());
      next.cells.push_back({lower});
      s.upper = static_cast<int>(next.cells.size());
      next.cells.push_back({upper});
    }
    // Adding a level may move the others in memory, so the reference cells must not be used after
    // this. With no halves left nothing is added and the outer loop ends.
    if (!next.cells.empty()) levels.push_back(std::move(next));
  }

  // Depth first over the levels: (level, cell) pairs on a stack.
  std::vector<std::pair<std::size_t, int>> walk;
  // Pushed from the last to the first, so that cell 0 is popped first.
  for (int k = static_cast<int>(levels[0].cells.size()) - 1; k >= 0; --k) walk.push_back({0, k});
  while (!walk.empty()) {
    const auto [l, k] = walk.back();
    walk.pop_back();
    const Searched& s = levels[l].cells[static_cast<std::size_t>(k)];
    for (std::size_t r = s.firstRecord; r < s.firstRecord + s.recordCount; ++r) {
      const ZELVertexPlanes& record = levels[l].records[r];
      int plane[3];
      for (int i = 0; i < 3; ++i)
        plane[i] = planeTable[static_cast<std::size_t>(record.planes[i].first)]
                             [static_cast<std::size_t>(record.planes[i].second)];
      generator.AddVertex(plane[0], plane[1], plane[2]);
      ++counts.records;
    }
    // Both halves are set together, so testing one is enough. The upper is pushed first because
    // the stack returns the lower one before it.
    if (s.lower >= 0) {
      walk.push_back({l + 1, s.upper});
      walk.push_back({l + 1, s.lower});
    }
  }

  // Stored ahead of generate, so the counts survive a failure there.
  statistics = counts;
  Trace("Before polygonGenerator.generate()");
  try {
    generator.generate();
  } catch (const ZELTriangulationException& e) {
    Trace("Caught an exception after called polygonGenerator.generate - %s", e.what());
    // The new exception carries a fixed text; the cause is found only in the trace.
    throw ZELTriangulationException("Rethrow an exception from ZELProcessPolygons::CalculateGeometry");
  }
  Trace("After polygonGenerator.generate()");
  Assign(generator.GetVertices(), generator.GetTriangles(), generator.GetPolygons(),
         generator.GetPolygonNormals(), generator.GetPolygonDistances());
}
