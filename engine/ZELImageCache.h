#pragma once
// The store of every loaded photograph as a pyramid of JPEG streams held in
// memory, under a budget of compressed bytes; chunks of idle photographs
// beyond the budget go to files in the user's private temporary folder and
// are read back when a decode needs them.
//
// Levels (quality, step), coarsest first: (85, 9), (75, 7) for a photograph
// wider or higher than 2000 pixels, then (75, 5), (78, 3), (96, 1). A level of
// step s is w / s by h / s pixels; its pixel (x, y) is the photograph's pixel
// (o + s x, o + s y), o = (s - 1) / 2. A level with no pixels (an image lower
// or narrower than its step) is left out. Each level is a baseline JPEG stream
// that begins in a fresh chunk; chunk sizes are 64 KB for the first eight of
// an entry, then double every eight chunks.
//
// Threads: the name map has a mutex; one eviction runs at a time; entries
// are shared, so an entry that is
// replaced or cleared while a decode runs is freed, spill files included,
// when its last user ends. Each entry has a recursive lock held by every
// decode call and by the spilling of its chunks; eviction skips entries in
// use. Damaged cache data (a spill file gone, cut short or altered) ends the
// decode with CVGException "image cache data damaged"; the entry stays
// usable.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CVGString.h"
#include "imaging/CVGGenericImage2D.h"

class ZELImageCacheEntry;

// One display slot of the progressive display.
struct ZELImageCacheSlot {
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> displayImage;
  CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>> spareImage;  // kept empty
  CVGString name;  // the path being decoded into the slot; empty when free
  bool decoding = false;
  bool flag = false;
};

class ZELImageCache {
public:
  using RGBPixel = CVGPixelOf<CVGRGBCl, char>;
  using RGBImage = CVGMemoryArray2D<RGBPixel>;

  static constexpr std::uint64_t ChunkBase = 65536;
  // Row count of a strip of the progressive display: height / 8 (at least 1),
  // halved while width x rows exceeds 4,000,000.
  static int StripRows(int width, int height);

  // Budget: a tenth of the available physical memory.
  explicit ZELImageCache(int slotCount);
  ZELImageCache(int slotCount, std::uint64_t budget);
  virtual ~ZELImageCache();
  ZELImageCache(const ZELImageCache&) = delete;
  ZELImageCache& operator=(const ZELImageCache&) = delete;

  std::uint64_t Budget() const noexcept { return budget.load(); }
  void SetBudget(std::uint64_t bytes) noexcept { budget.store(bytes); }
  // Compressed bytes held in memory over all entries.
  std::uint64_t BytesInMemory() const;

  // False for an empty text.
  bool HasImage(const CVGString& path) const;
  // Compresses image into a new entry under path (after an eviction); an
  // entry already under path is replaced.
  void AddImage(const CVGString& path, const RGBImage& image);
  // The entry AddImage makes of image, compressed on the calling thread
  // without touching any cache (so on any thread, beside other calls).
  static std::shared_ptr<ZELImageCacheEntry> Compress(const RGBImage& image);
  // Adds an entry made by Compress under path as AddImage does: after an
  // eviction, replacing an entry already under path.
  void AddCompressed(const CVGString& path, std::shared_ptr<ZELImageCacheEntry> entry);
  // Decodes the finest level into image (resized to the photograph's size);
  // false when path is not cached.
  bool GetImage(const CVGString& path, RGBImage& image);

  // The progressive decode; each does nothing (false) for a path not cached.
  bool BeginDecode(const CVGString& path);
  // One strip (progressive) or one whole level into image; true while levels
  // or strips remain, false after the finest level and after an abort.
  bool DecodeStep(const CVGString& path, RGBImage& image, int& fullHeight, int& levelWidth,
                  int& levelHeight, bool progressive);
  void EndDecode(const CVGString& path);
  void AbortDecode(const CVGString& path);
  bool IsInUse(const CVGString& path);

  // Brings the bytes in memory back under the budget: spills the last
  // in-memory chunk of each idle entry in turn, in path order, until the
  // total is at or below 2 budget / 3 - ChunkBase.
  void Evict();
  // Forgets every entry (entries in use go when their decode ends).
  void Clear();

  std::vector<ZELImageCacheSlot>& Slots() noexcept { return slots; }

  // For tests and measurements: the levels (width, height) of path's entry,
  // coarsest first, and the spill files it has written.
  std::vector<std::pair<int, int>> LevelSizes(const CVGString& path) const;
  std::vector<std::filesystem::path> SpillFiles(const CVGString& path) const;
  std::uint64_t EntryBytesInMemory(const CVGString& path) const;

private:
  std::shared_ptr<ZELImageCacheEntry> Find(const CVGString& path) const;
  void Insert(const CVGString& path, std::shared_ptr<ZELImageCacheEntry> entry);
  std::vector<std::shared_ptr<ZELImageCacheEntry>> Entries() const;

  std::atomic<std::uint64_t> budget;
  std::vector<ZELImageCacheSlot> slots;
  mutable std::mutex mapMutex;
  std::mutex evictMutex;
  std::map<std::string, std::shared_ptr<ZELImageCacheEntry>> entries;
};

// The kernel's MemAvailable in bytes; 0 when unknown.
double GetAvailablePhysicalMemory();
