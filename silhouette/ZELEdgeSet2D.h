#pragma once
// The edge set lives in the geometry package, below both the silhouette and
// the mesh code; this header keeps older includes working.

#include "geometry/ZELEdgeSet2D.h"
