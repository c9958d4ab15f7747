#pragma once
// The steps around the mesh optimiser that ZEL::OptimiseMesh and
// ZEL::UpdateModelFromOptimiser take: storing a mesh as the model, limiting
// the working image set, and handing cameras and correspondences between the
// engine and the optimiser. Every write of engine lists is one assignment of
// a whole list under the engine lock, so views never read a torn list.

#include "engine/ZELPrivateData.h"

class ZELSmoothMesh;

// Stores the mesh as the model, first decimating it in place when it has
// more than 40000 triangles (20000 when final). A non-final store that is
// cancelled during the decimation stores nothing.
void StoreOptimisedMesh(ZELPrivateData& data, hvector<ZELSimpleTriangle>& triangles,
                        hvector<ZELFloatVector3>& vertices, bool final);

// Marks every image but the first n of the view selection (accepted, solved,
// with a silhouette, ordered by the view selector and then by priority) as
// rejected and selects the working images again. The marks are temporary:
// the caller restores the rejection bits. Throws CVGException "no texture
// view selector installed" without a selector.
void ReduceWorkingImages(ZELPrivateData& data, int n);

// Copies the optimiser's refined cameras into the working cameras and the
// project cameras of their images.
void CopyOptimiserCameras(ZELPrivateData& data, ZELSmoothMesh& optimiser);

// Gives the optimiser the 2-D/3-D pairs of every working image: its mat
// points that reproject within 3 x 0.5 % of the larger image side, and the
// inlier markers of the first marker cluster (triangulated again first when
// retriangulate is set).
void SetOptimiserCorrespondences(ZELPrivateData& data, ZELSmoothMesh& optimiser, bool retriangulate);
