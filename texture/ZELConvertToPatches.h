#pragma once
// Old textured models to texture patches: a model whose triangles are
// grouped map by map over several stored maps, each with its render model,
// is cut into patches laid out on one atlas whose texel area matches the old
// maps', and the old texels are resampled into it.

class ZELPrivateData;
class ZELTextureRenderModel;
class ZELTriangulation;

// The texel area that model gives the triangles first .. first + count - 1
// of mesh; triangles it does not place, or places at points that are not
// finite or beyond 2^20 texels, count for nothing. 0 when count is below 1.
double SumProjectedArea(ZELTextureRenderModel& model, const ZELTriangulation& mesh, int first, int count);

// Replaces the engine's old maps by patches, one map and its render model.
// Throws CVGException "inconsistent zel data" unless there is one render
// model and one triangle count per map and the counts (each at most
// INT32_MAX) sum to the triangle count, and "illegal texture map size" for a
// TEXTURE_MAP_SIZE outside 1 to the canvas's largest side, both before
// anything changes. A cancel through the progress manager, or a failure,
// leaves the engine data as it was; a failure of the gap filling is traced
// and the atlas keeps its unfilled texels. TEXTURE_MAP_SIZE ends as the
// atlas's side.
void ZELConvertToTexturePatches(ZELPrivateData& data);
