#pragma once
// Turned-over scenes for the alignment of added photographs: an asymmetric
// object (an L-shaped block with a blob on it) standing on the mat, seen by
// mat cameras, and the same object turned over by a known rigid motion T and
// seen by a few more cameras. World frame of the fixture renderer: the mat
// plane z = 0, z up, mat units. T maps the object as first placed to the
// turned object, so it is the merge transformation that the alignment must
// find.

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/CVGTransformation.h"
#include "core/CVGHandle.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "mesh/processing/ZELMeshProcessingStage.h"
#include "tests/support/HullViews.h"
#include "tests/support/MatFixture.h"

namespace alignmentscenes {

// The blob: an icosphere split levels times, radially perturbed by a fixed
// smooth function, radius about 0.2, sitting on the block's lower arm.
matfixture::Mesh BlobMesh(int levels);
// "OFF" text of a mesh (vertices with 17 significant digits).
std::string OffText(const matfixture::Mesh& mesh);
// The L-shaped block (half-width 0.4, height 0.2) and the blob, as one mesh
// read back from its OFF text.
matfixture::Mesh ObjectMesh(int blobLevels = 3);

// The two turns: a half turn about the x axis with a shift, and a turn by
// 120 degrees about a tilted axis with a shift; both leave the lowest
// vertex of the object on the mat.
enum class Turn { HalfTurn, ThirdTurn };
CVGEuclideanTransformation3D TurnMotion(Turn turn, const matfixture::Mesh& object);
matfixture::Mesh Moved(const matfixture::Mesh& mesh, const CVGEuclideanTransformation3D& T);

struct Options {
  int width = 640, height = 480;
  double focal = 900;
  double distance = 3.5;
  int pendingViews = 5;
  int modelViews = 0;  // mat views of the object as first placed
  int supersampling = 2;
};

struct Scene {
  matfixture::Mesh object;  // as first placed
  CVGEuclideanTransformation3D truth;
  std::vector<hullviews::View> modelViews;    // of the object as placed
  std::vector<hullviews::View> pendingViews;  // of the turned object
};

// Renders the scene: model views at 12 azimuths (or as many as asked)
// alternating between 25 and 40 degrees of elevation, pending views spread
// round the object likewise. Cameras in the engine's pixel frame.
Scene RenderTurnedScene(Turn turn, const Options& options);

// An engine photograph per view: model views solved and masked, pending
// views also flagged as top views, each with its true camera and rendered
// mask. The model is the object refined to evenly spread vertices; images of
// options.width x height; mergeScale 9, negAreaWeighting 100,
// MAT_UNITS_MM 50 (no rescale), MAX_ERROR 0.
void LoadScene(ZELPrivateData& d, const Scene& scene, const Options& options);
void SetModel(ZELPrivateData& d, const matfixture::Mesh& mesh);

// An engine holding a rendered turned-over scene, the model being the
// object as first placed; mesh processing is installed.
struct TurnedEngine {
  ZEL engine;
  ZELPrivateData& d = engine.Data();
  Scene scene;
  explicit TurnedEngine(Turn turn, const Options& options = {}) {
    ZELInstallMeshProcessing(d);
    scene = RenderTurnedScene(turn, options);
    LoadScene(d, scene, options);
  }
  double Size() const;
};

// The angle of R_a R_b^T in degrees, and the distance between the images
// of the centre of the object's box under a and under b.
double RotationDifferenceDegrees(const CVGEuclideanTransformation3D& a, const CVGEuclideanTransformation3D& b);
double CentreDistance(const matfixture::Mesh& mesh, const CVGEuclideanTransformation3D& a,
                      const CVGEuclideanTransformation3D& b);
// The diagonal of the object's bounding box.
double ObjectSize(const matfixture::Mesh& mesh);

}  // namespace alignmentscenes
