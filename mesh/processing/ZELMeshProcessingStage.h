#pragma once
// Installs mesh processing's objects in the engine data: the model's detail
// levels that surface generation and the alignment of added photographs set
// up and choose (ZEL::SetupDecimation, ZEL::SetTriangleCount). The texture
// stage's installer calls it; tools and tests that run the silhouette stage
// without the texture stage call it once on each engine they create.

class ZELPrivateData;

void ZELInstallMeshProcessing(ZELPrivateData& data);
