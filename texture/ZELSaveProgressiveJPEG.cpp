// The engine's texture map out as a progressive JPEG, whole or in chunks.

#include <climits>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "texture/ZELChunkedJPEG.h"

namespace {

// Holds the engine's model lock for one scope. The destructor gives it back on a throw too, such
// as the one for an engine without maps.
struct ModelLock {
  explicit ModelLock(ZEL& engine) : engine(engine) { engine.LockModel(); }
  ~ModelLock() { engine.UnlockModel(); }
  ModelLock(const ModelLock&) = delete;
  ModelLock& operator=(const ModelLock&) = delete;
  ZEL& engine;
};

}  // namespace

int ZEL::SaveProgressiveJPEG(const std::filesystem::path& path, int* chunkCount, int quality,
                             int* firstChunkLength) {
  ZELPrivateData::RGBImage map;
  {
    // Only fetching the map needs the lock; encoding and writing run after the scope has released
    // it.
    ModelLock lock(*this);
    const auto& maps = static_cast<const ZELPrivateData&>(*data).textureMaps;
    if (maps.empty()) throw CVGException("no texture map");
    map = maps[0];
  }
  const int wanted = chunkCount != nullptr ? *chunkCount : 1;
  const ZELJpegChunks chunks = ZELSaveChunkedJPEG(map, path, wanted, quality, firstChunkLength != nullptr);
  if (firstChunkLength != nullptr && chunks.firstChunkLength >= 0)
    *firstChunkLength = static_cast<int>(chunks.firstChunkLength);
  if (chunkCount != nullptr && !chunks.files.empty()) *chunkCount = static_cast<int>(chunks.files.size());
  // A total beyond the range of int comes back as INT_MAX instead of wrapping.
  return chunks.totalSize > INT_MAX ? INT_MAX : static_cast<int>(chunks.totalSize);
}
