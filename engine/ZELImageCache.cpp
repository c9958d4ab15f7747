/*
 * Keeps images as JPEG streams of several sizes, cut into memory chunks that move to private
 * temporary files when the total exceeds a budget. AddImage compresses and inserts an entry; it is
 * read back either by BeginDecode, repeated DecodeStep and EndDecode, from coarse to fine, or at
 * once by GetImage. libjpeg's callbacks pull chunks through GetChunk, which reloads spilled ones.
 * mapMutex guards the path map, while an entry's own lock guards its chunks and decode state.
 * Lookups hand out shared pointers, so an entry outlives its removal from the map while someone
 * still uses it.
 */
#include "engine/ZELImageCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "core/CVGException.h"
#include "core/CVGPrivateTemp.h"
#include "core/Trace.h"
#include "imaging/CVGJpegError.h"

namespace {

constexpr const char* kDamaged = "image cache data damaged";

}  // namespace

// One JPEG stream of the entry, made from every step-th pixel in both directions. It starts on a
// fresh chunk, firstChunk, and ends before the firstChunk of the next level.
struct ZELImageCacheLevel {
  int quality;
  int step;
  int width;
  int height;
  int firstChunk;
};

struct ZELImageCacheDecoder;

class ZELImageCacheEntry {
public:
  ~ZELImageCacheEntry();

  void Lock() {
    // The count is changed only while the mutex is held, and it includes repeated locks by the
    // same thread.
    mutex.lock();
    ++holdCount;
  }
  void Unlock() {
    --holdCount;
    mutex.unlock();
  }
  bool TryLock() {
    // The mutex is recursive, so this also succeeds for a thread that already holds the entry.
    // Success alone does not mean that no decode is under way.
    if (!mutex.try_lock()) return false;
    ++holdCount;
    return true;
  }

  // Chunk n, read back from its spill files (with every missing chunk
  // before it) when not in memory; null when n is beyond the chunks or a
  // file cannot be read whole. Never throws.
  const std::uint8_t* GetChunk(int n) noexcept;
  std::size_t ChunkSize(int n) const noexcept { return sizes[static_cast<std::size_t>(n)]; }
  // Moves the last in-memory chunk to a file; the bytes freed (0 when none
  // is in memory or the file cannot be written).
  std::uint64_t SpillLastChunk();
  std::uint64_t NextChunkSize() const {
    // The size doubles after every 8 chunks: chunks 0 to 7 have ChunkBase bytes, 8 to 15 twice
    // that, 16 to 23 four times. The cap of 24 keeps the shift in range.
    const std::size_t shift = std::min<std::size_t>(sizes.size() / 8, 24);
    return ZELImageCache::ChunkBase << shift;
  }
  void SetBaseName(const CVGString& path);
  void DestroyDecoder() noexcept;

  std::string baseName;
  // Set once compression is complete; until then GetChunk finds nothing.
  int chunkCount = 0;
  // Chunks leave and return at the end only, so chunk k is at index k whenever it is in memory.
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks;  // a prefix of the chunk sequence
  // A name stays after its chunk is reloaded, so the chunk can be dropped again without another
  // write.
  std::vector<std::filesystem::path> spillNames;         // one per chunk, empty until spilled
  std::vector<std::size_t> sizes;                        // allocated size of every chunk
  int width = 0;
  int height = 0;
  std::vector<ZELImageCacheLevel> levels;
  // Atomic because the totals are summed without taking the entry's lock.
  std::atomic<std::uint64_t> bytesInMemory{0};

  // Decode state, under the lock.
  bool inUse = false;
  // The chunk the decoder is reading; equal to chunkCount once the last level is done.
  int chunkIndex = 0;
  int level = 0;
  // Owned. Not null between two steps of the same level, when libjpeg is paused in the middle of
  // the picture.
  ZELImageCacheDecoder* decoder = nullptr;
  // Atomic because AbortDecode sets it while another thread holds the lock.
  std::atomic<bool> abort{false};

  std::recursive_mutex mutex;
  std::atomic<int> holdCount{0};
};

namespace {

// Holds a plain reference, so the shared pointer to the entry must be declared before the lock and
// thus outlive it.
class EntryLock {
public:
  explicit EntryLock(ZELImageCacheEntry& e) : entry(e) { entry.Lock(); }
  ~EntryLock() { entry.Unlock(); }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

private:
  ZELImageCacheEntry& entry;
};

// ---- compression into chunks

struct Destination {
  jpeg_destination_mgr manager;  // first: libjpeg sees only this part
  ZELImageCacheEntry* entry;
};

// Adds a chunk to the entry and points libjpeg at it. Failure is reported by the return value,
// since an exception must not pass through libjpeg's C frames.
bool AppendChunk(ZELImageCacheEntry& entry, jpeg_destination_mgr& manager) noexcept {
  const std::uint64_t size = entry.NextChunkSize();
  try {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    // Reserving first means the second push_back cannot throw, so chunks and sizes stay equally
    // long whatever fails.
    entry.sizes.reserve(entry.sizes.size() + 1);
    entry.chunks.push_back(std::move(buffer));
    entry.sizes.push_back(size);
  } catch (...) {
    return false;
  }
  manager.next_output_byte = entry.chunks.back().get();
  manager.free_in_buffer = size;
  entry.bytesInMemory += size;
  return true;
}

void InitDestination(j_compress_ptr codec) {
  auto* dest = reinterpret_cast<Destination*>(codec->dest);
  if (!AppendChunk(*dest->entry, dest->manager)) CVGJpegFail(reinterpret_cast<j_common_ptr>(codec), "out of memory");
}

// libjpeg calls this when the whole buffer is used up, so the old chunk is complete as it stands
// and just needs a successor.
boolean EmptyOutputBuffer(j_compress_ptr codec) {
  auto* dest = reinterpret_cast<Destination*>(codec->dest);
  if (!AppendChunk(*dest->entry, dest->manager)) CVGJpegFail(reinterpret_cast<j_common_ptr>(codec), "out of memory");
  return TRUE;
}

void TermDestination(j_compress_ptr codec) {
  // libjpeg asks for a new buffer as soon as one is full; a chunk left
  // entirely unused at the end of a level is dropped.
  auto* dest = reinterpret_cast<Destination*>(codec->dest);
  ZELImageCacheEntry& entry = *dest->entry;
  // This happens when the stream's last byte exactly fills a chunk. A partly used chunk stays with
  // its full allocated size, and the decoder stops at the end-of-image marker inside it.
  if (!entry.sizes.empty() && dest->manager.free_in_buffer == entry.sizes.back()) {
    entry.bytesInMemory -= entry.sizes.back();
    entry.chunks.pop_back();
    entry.sizes.pop_back();
  }
}

struct CompressJob {
  jpeg_compress_struct* codec;
  Destination* destination;
  const ZELImageCache::RGBImage* image;
  // Scratch space for one reduced row, owned by CompressLevel so that a jump out of CompressSteps
  // skips no destructor.
  std::uint8_t* row;
  int quality;
  int step;
  int width;   // level size
  int height;
};

// Runs under the jump buffer: no C++ objects in this frame.
void CompressSteps(void* data) {
  auto* job = static_cast<CompressJob*>(data);
  jpeg_compress_struct* codec = job->codec;
  codec->dest = &job->destination->manager;
  codec->image_width = static_cast<JDIMENSION>(job->width);
  codec->image_height = static_cast<JDIMENSION>(job->height);
  codec->input_components = 3;
  codec->in_color_space = JCS_RGB;
  jpeg_set_defaults(codec);
  jpeg_set_quality(codec, job->quality, TRUE);
  jpeg_start_compress(codec, TRUE);
  const int s = job->step;
  // Takes the middle pixel of each step: for a step of 5 the offset is 2, giving columns and rows
  // 2, 7, 12 and so on.
  const int o = (s - 1) / 2;
  const int w = job->image->Width();
  for (int r = 0; r < job->height; ++r) {
    const ZELImageCache::RGBPixel* source = job->image->ConstRow(o + s * r);
    JSAMPROW rowPointer;
    if (s == 1) {
      // At full size the image row goes to libjpeg without a copy, which relies on a pixel being
      // exactly three bytes in the order r, g, b. libjpeg does not write to it.
      rowPointer = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(source));
    } else {
      std::uint8_t* out = job->row;
      for (int x = o; x < w; x += s) {
        *out++ = source[x].r;
        *out++ = source[x].g;
        *out++ = source[x].b;
      }
      rowPointer = job->row;
    }
    jpeg_write_scanlines(codec, &rowPointer, 1);
  }
  jpeg_finish_compress(codec);
}

void CompressLevel(const ZELImageCache::RGBImage& image, ZELImageCacheEntry& entry, int quality,
                   int step) {
  const int width = image.Width() / step;
  const int height = image.Height() / step;
  // A picture smaller than the step has no such level; 4 pixels at step 5 give 0. With step 1 this
  // skips only empty images.
  if (width < 1 || height < 1) return;
  // Recorded before compressing, because the number of chunks so far is the index of the first one
  // InitDestination will add.
  entry.levels.push_back({quality, step, width, height, static_cast<int>(entry.sizes.size())});
  // The extra 3 bytes hold one more pixel than the level is wide: 13 columns at step 5 give a
  // width of 2, but the sampling loop writes columns 2, 7 and 12.
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(width) + 3);
  jpeg_compress_struct codec{};
  CVGJpegErrorManager errors{};
  CVGInstallJpegErrorManager(reinterpret_cast<jpeg_common_struct*>(&codec), errors);
  jpeg_create_compress(&codec);
  Destination destination{};
  destination.manager.init_destination = InitDestination;
  destination.manager.empty_output_buffer = EmptyOutputBuffer;
  destination.manager.term_destination = TermDestination;
  destination.entry = &entry;
  CompressJob job{&codec, &destination, &image, row.data(), quality, step, width, height};
  const bool ok = CVGJpegGuarded(errors, CompressSteps, &job);
  // Comes before the throw so that libjpeg's memory is freed on both paths.
  jpeg_destroy_compress(&codec);
  if (!ok) throw CVGException(std::string("image cache compression failed: ") + errors.message);
}

}  // namespace

// ---- decoding from chunks

struct ZELImageCacheSource {
  jpeg_source_mgr manager;  // first: libjpeg sees only this part
  ZELImageCacheEntry* entry;
};

// The codec points to errors and source in this same object, so it is allocated on the heap and
// must not be moved or copied while in use.
struct ZELImageCacheDecoder {
  jpeg_decompress_struct codec;
  CVGJpegErrorManager errors;
  ZELImageCacheSource source;
};

namespace {

void PointAt(ZELImageCacheSource& source, int index) {
  ZELImageCacheEntry& entry = *source.entry;
  const std::uint8_t* chunk = entry.GetChunk(index);
  source.manager.next_input_byte = chunk;
  // An unreadable chunk counts as zero bytes, which FillInputBuffer turns into a refusal.
  source.manager.bytes_in_buffer = chunk != nullptr ? entry.ChunkSize(index) : 0;
}

void InitSource(j_decompress_ptr codec) {
  auto* source = reinterpret_cast<ZELImageCacheSource*>(codec->src);
  // libjpeg calls this while reading the header, so chunkIndex must already be the level's first
  // chunk.
  PointAt(*source, source->entry->chunkIndex);
}

// FALSE suspends libjpeg. The steps below treat a suspension as an abort or as damage and do not
// resume it, so no unread bytes have to be carried into the next chunk.
boolean FillInputBuffer(j_decompress_ptr codec) {
  auto* source = reinterpret_cast<ZELImageCacheSource*>(codec->src);
  ZELImageCacheEntry& entry = *source->entry;
  // Checked here as well as per line, so an abort also takes effect while the header is read.
  if (entry.abort.load()) return FALSE;
  // A stream never runs into the next level's chunks.
  const int next = entry.chunkIndex + 1;
  // With first chunks 0, 2 and 5 and 12 chunks in all, level 0 ends before chunk 2 and level 2
  // ends before 12.
  const int end = entry.level + 1 < static_cast<int>(entry.levels.size())
                      ? entry.levels[static_cast<std::size_t>(entry.level) + 1].firstChunk
                      : entry.chunkCount;
  if (next >= end) return FALSE;
  entry.chunkIndex = next;
  PointAt(*source, next);
  return source->manager.bytes_in_buffer > 0 ? TRUE : FALSE;
}

void SkipInputData(j_decompress_ptr codec, long count) {
  if (count <= 0) return;
  auto* source = reinterpret_cast<ZELImageCacheSource*>(codec->src);
  std::size_t remaining = static_cast<std::size_t>(count);
  // Skipping 1500 bytes with 500 left uses those up, loads the next chunk and goes 1000 into it.
  // An exact fit leaves 0 bytes, and libjpeg asks for the refill itself.
  while (remaining > source->manager.bytes_in_buffer) {
    remaining -= source->manager.bytes_in_buffer;
    source->manager.bytes_in_buffer = 0;
    if (!FillInputBuffer(codec)) return;  // the decoder suspends and we fail below
  }
  source->manager.next_input_byte += remaining;
  source->manager.bytes_in_buffer -= remaining;
}

// libjpeg requires the callback, but the chunks belong to the entry and there is nothing to
// release.
void TermSource(j_decompress_ptr) {}

struct DecodeJob {
  ZELImageCacheDecoder* decoder;
  ZELImageCacheEntry* entry;
  int expectedWidth;
  int expectedHeight;
  ZELImageCache::RGBPixel** rows;  // output rows for the lines of this call
  int firstLine;
  int endLine;
  int status;  // 0 fine, 1 damaged data, 2 aborted
};

void StartSteps(void* data) {
  auto* job = static_cast<DecodeJob*>(data);
  jpeg_decompress_struct* codec = &job->decoder->codec;
  // The size must match the level's record, because the output rows were sized from the entry and
  // not from the stream.
  if (jpeg_read_header(codec, TRUE) != JPEG_HEADER_OK || codec->image_width != static_cast<JDIMENSION>(job->expectedWidth) ||
      codec->image_height != static_cast<JDIMENSION>(job->expectedHeight) || codec->num_components != 3) {
    // An abort makes the header read fail too, so the flag decides which of the two it was.
    job->status = job->entry->abort.load() ? 2 : 1;
    return;
  }
  codec->out_color_space = JCS_RGB;
  // Plain upsampling without smoothing trades some quality for speed.
  codec->do_fancy_upsampling = FALSE;
  codec->do_block_smoothing = FALSE;
  codec->quantize_colors = FALSE;
  codec->buffered_image = FALSE;
  if (!jpeg_start_decompress(codec) || codec->output_components != 3 ||
      codec->output_width != static_cast<JDIMENSION>(job->expectedWidth))
    job->status = job->entry->abort.load() ? 2 : 1;
}

void LineSteps(void* data) {
  auto* job = static_cast<DecodeJob*>(data);
  jpeg_decompress_struct* codec = &job->decoder->codec;
  // output_scanline counts from the top of the level and survives between calls, which is how a
  // later strip continues where the last one ended.
  while (static_cast<int>(codec->output_scanline) < job->endLine) {
    if (job->entry->abort.load()) {
      job->status = 2;
      return;
    }
    JSAMPROW row = reinterpret_cast<JSAMPROW>(job->rows[static_cast<int>(codec->output_scanline) - job->firstLine]);
    if (jpeg_read_scanlines(codec, &row, 1) != 1) {
      // The input suspended: a missing chunk, or an abort in the refill.
      job->status = job->entry->abort.load() ? 2 : 1;
      return;
    }
  }
}

void FinishSteps(void* data) {
  auto* job = static_cast<DecodeJob*>(data);
  // Reads on to the end-of-image marker and is allowed only after all lines have been read.
  if (!jpeg_finish_decompress(&job->decoder->codec)) job->status = 1;
}

}  // namespace

// ---- entry

ZELImageCacheEntry::~ZELImageCacheEntry() {
  DestroyDecoder();
  for (const auto& name : spillNames) {
    if (name.empty()) continue;
    // Errors are taken as a code and dropped, since a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
  }
}

void ZELImageCacheEntry::DestroyDecoder() noexcept {
  // Makes repeated calls harmless; several cleanup paths may each call this.
  if (decoder == nullptr) return;
  jpeg_destroy_decompress(&decoder->codec);
  delete decoder;
  decoder = nullptr;
}

// Turns "/a/b/pic.01.jpg" into "pic.01" for use in spill file names. The folder goes first, so
// that a dot in a folder name is not taken for an extension.
void ZELImageCacheEntry::SetBaseName(const CVGString& path) {
  std::string text = TextOf(path);
  const std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string::npos) text.erase(0, slash + 1);
  const std::size_t dot = text.find_last_of('.');
  if (dot != std::string::npos) text.erase(dot);
  if (text.size() > 64) text.resize(64);
  baseName = text;
}

const std::uint8_t* ZELImageCacheEntry::GetChunk(int n) noexcept {
  if (n < 0 || n >= chunkCount) return nullptr;
  // With chunks 0 to 2 in memory, asking for 5 reads 3, 4 and 5 in turn, because chunks must
  // remain a gapless prefix.
  while (static_cast<int>(chunks.size()) <= n) {
    const std::size_t k = chunks.size();
    const std::size_t size = sizes[k];
    if (spillNames[k].empty()) return nullptr;
    const int fd = ::open(spillNames[k].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    std::size_t got = 0;
    while (buffer && got < size) {
      const ssize_t r = ::read(fd, buffer.get() + got, size - got);
      // A signal may interrupt the read, which is then repeated; an end of file or real error
      // leaves got short and is caught below.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (!buffer || got != size) return nullptr;
    try {
      // Growing the vector moves the pointers but not the buffers, so the address libjpeg is
      // reading from stays valid.
      chunks.push_back(std::move(buffer));
    } catch (...) {
      return nullptr;
    }
    bytesInMemory += size;
  }
  return chunks[static_cast<std::size_t>(n)].get();
}

std::uint64_t ZELImageCacheEntry::SpillLastChunk() {
  if (chunks.empty()) return 0;
  const std::size_t k = chunks.size() - 1;
  // Chunk bytes do not change after compression, so a file written once serves for later spills of
  // the same chunk.
  if (spillNames[k].empty()) {
    std::filesystem::path folder;
    try {
      folder = CVGEnsurePrivateTempFolder("ZELImgCache");
    } catch (const CVGException& e) {
      Trace("cannot spill: %s", e.what());
      return 0;
    }
    std::filesystem::path name;
    const int fd = CVGCreatePrivateFile(folder, baseName + "_" + std::to_string(chunks.size()) + "_", "", name);
    if (fd < 0) return 0;
    const bool written = CVGWriteAll(fd, chunks[k].get(), sizes[k]);
    // close is checked as well, because a write error may show up only there. The chunk stays in
    // memory unless its file is complete.
    if (::close(fd) != 0 || !written) {
      ::unlink(name.c_str());
      Trace("cannot spill to %s", name.c_str());
      return 0;
    }
    spillNames[k] = name;
  }
  // Only the memory goes; sizes keeps its element, which GetChunk needs to read the file back.
  chunks.pop_back();
  bytesInMemory -= sizes[k];
  return sizes[k];
}

// ---- cache

int ZELImageCache::StripRows(int width, int height) {
  // An eighth of the height, halved while a strip exceeds 4000000 pixels: 8000 x 6000 starts at
  // 750 rows (6000000 pixels) and ends at 375. At least one row remains, and 64 bits keep the
  // product from overflowing.
  std::int64_t rows = std::max(height / 8, 1);
  while (rows > 1 && static_cast<std::int64_t>(width) * rows > 4000000) rows /= 2;
  return static_cast<int>(rows);
}

// Reads lines such as "MemAvailable: 123 kB" and returns bytes. Without that line the result is 0,
// which gives a budget of 0, and Evict then tries to spill all idle chunks.
double GetAvailablePhysicalMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kilobytes = 0;
  std::string unit;
  while (in >> key >> kilobytes) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kilobytes * 1024.0;
  }
  return 0.0;
}

ZELImageCache::ZELImageCache(int slotCount)
    : ZELImageCache(slotCount, static_cast<std::uint64_t>(GetAvailablePhysicalMemory() / 10.0)) {}

ZELImageCache::ZELImageCache(int slotCount, std::uint64_t budgetBytes)
    : budget(budgetBytes), slots(static_cast<std::size_t>(std::max(slotCount, 0))) {
  Trace("Image cache size = %llu Kbytes", static_cast<unsigned long long>(budgetBytes / 1024));
}

ZELImageCache::~ZELImageCache() { Clear(); }

// The shared pointer is copied under the mutex, so the entry stays alive after the mutex is
// released, even if the path is replaced or the cache cleared.
std::shared_ptr<ZELImageCacheEntry> ZELImageCache::Find(const CVGString& path) const {
  if (path.CStr() == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(mapMutex);
  auto it = entries.find(path.CStr());
  return it != entries.end() ? it->second : nullptr;
}

// Works as a snapshot: callers go through the entries, and Evict writes files, without holding up
// lookups in the map.
std::vector<std::shared_ptr<ZELImageCacheEntry>> ZELImageCache::Entries() const {
  std::lock_guard<std::mutex> hold(mapMutex);
  std::vector<std::shared_ptr<ZELImageCacheEntry>> all;
  all.reserve(entries.size());
  for (const auto& [path, entry] : entries) all.push_back(entry);
  return all;
}

std::uint64_t ZELImageCache::BytesInMemory() const {
  std::uint64_t total = 0;
  for (const auto& entry : Entries()) total += entry->bytesInMemory.load();
  return total;
}

bool ZELImageCache::HasImage(const CVGString& path) const {
  if (path.CStr() == nullptr || *path.CStr() == '\0') return false;
  return Find(path) != nullptr;
}

void ZELImageCache::AddImage(const CVGString& path, const RGBImage& image) {
  if (path.CStr() == nullptr) throw CVGException("image cache: no path");
  // Makes room first; the new entry itself is counted from the next eviction on.
  Evict();
  Insert(path, Compress(image));
}

// The entry is still private to this call, so its chunks are filled without a lock.
std::shared_ptr<ZELImageCacheEntry> ZELImageCache::Compress(const RGBImage& image) {
  auto entry = std::make_shared<ZELImageCacheEntry>();
  const int w = image.Width();
  const int h = image.Height();
  // Levels go from coarse to fine, which DecodeStep and GetImage rely on. A 3000 x 2500 image gets
  // 333 x 277, 428 x 357, 600 x 500, 1000 x 833 and full size.
  if (w > 2000 || h > 2000) {
    CompressLevel(image, *entry, 85, 9);
    CompressLevel(image, *entry, 75, 7);
  }
  CompressLevel(image, *entry, 75, 5);
  CompressLevel(image, *entry, 78, 3);
  CompressLevel(image, *entry, 96, 1);
  // Sized only now, as TermDestination may still have dropped a chunk before.
  entry->spillNames.resize(entry->sizes.size());
  entry->width = w;
  entry->height = h;
  entry->chunkCount = static_cast<int>(entry->sizes.size());
  return entry;
}

// The second half of AddImage, for an entry that Compress has already built, so the slow part can
// be done beforehand.
void ZELImageCache::AddCompressed(const CVGString& path, std::shared_ptr<ZELImageCacheEntry> entry) {
  if (path.CStr() == nullptr) throw CVGException("image cache: no path");
  if (!entry) throw CVGException("image cache: no entry");
  Evict();
  Insert(path, std::move(entry));
}

void ZELImageCache::Insert(const CVGString& path, std::shared_ptr<ZELImageCacheEntry> entry) {
  // Done before the entry is in the map, where an eviction could already need the name.
  entry->SetBaseName(path);
  // Declared outside the locked block so that destroying the old entry, which may delete files,
  // does not hold mapMutex.
  std::shared_ptr<ZELImageCacheEntry> replaced;
  {
    std::lock_guard<std::mutex> hold(mapMutex);
    std::shared_ptr<ZELImageCacheEntry>& slot = entries[path.CStr()];
    replaced = std::move(slot);
    slot = std::move(entry);
  }
  // A replaced entry goes here, or when its last decode ends.
}

namespace {

// Marks e in use from its coarsest level on; a decoder left over from an
// earlier decode is discarded. The caller holds e's lock.
void StartDecode(ZELImageCacheEntry& e) {
  if (e.decoder != nullptr) {
    Trace("this should not happen!");
    e.DestroyDecoder();
  }
  e.inUse = true;
  e.chunkIndex = 0;
  e.level = 0;
  // An abort requested before this point is forgotten.
  e.abort = false;
}

}  // namespace

// The lock ends with this call, but inUse stays set and keeps Evict away between steps until
// EndDecode clears it.
bool ZELImageCache::BeginDecode(const CVGString& path) {
  auto entry = Find(path);
  if (!entry) return false;
  EntryLock hold(*entry);
  StartDecode(*entry);
  return true;
}

namespace {

// One decode step of e, whose lock the caller holds.
bool StepEntry(ZELImageCacheEntry& e, ZELImageCache::RGBImage& image, int& fullHeight, int& levelWidth,
               int& levelHeight, bool progressive) {
  using RGBPixel = ZELImageCache::RGBPixel;
  if (e.level >= static_cast<int>(e.levels.size()) || e.chunkIndex >= e.chunkCount) return false;
  const ZELImageCacheLevel& level = e.levels[static_cast<std::size_t>(e.level)];

  // An abort ends quietly with false; damage rewinds to the first level and throws. inUse stays
  // set either way, so the caller still has to end the decode.
  auto fail = [&e](int status) -> bool {
    e.DestroyDecoder();
    if (status == 2) return false;
    e.chunkIndex = 0;
    e.level = 0;
    throw CVGException(kDamaged);
  };

  DecodeJob job{};
  job.entry = &e;
  job.expectedWidth = level.width;
  job.expectedHeight = level.height;
  // No decoder means that a level begins; otherwise the paused one goes on with its next lines.
  if (e.decoder == nullptr) {
    e.chunkIndex = level.firstChunk;
    auto* decoder = new ZELImageCacheDecoder{};
    // Stored in the entry at once, so that DestroyDecoder frees it whatever happens next.
    e.decoder = decoder;
    CVGInstallJpegErrorManager(reinterpret_cast<jpeg_common_struct*>(&decoder->codec), decoder->errors);
    decoder->errors.prematureEndIsFatal = true;
    jpeg_create_decompress(&decoder->codec);
    decoder->source.manager.init_source = InitSource;
    decoder->source.manager.fill_input_buffer = FillInputBuffer;
    decoder->source.manager.skip_input_data = SkipInputData;
    decoder->source.manager.resync_to_restart = jpeg_resync_to_restart;
    decoder->source.manager.term_source = TermSource;
    decoder->source.entry = &e;
    decoder->codec.src = &decoder->source.manager;
    job.decoder = decoder;
    if (!CVGJpegGuarded(decoder->errors, StartSteps, &job)) job.status = e.abort.load() ? 2 : 1;
    if (job.status != 0) return fail(job.status);
    // The image has the full width for every level, so a coarse level fills only the left
    // levelWidth pixels of a row. Without progressive it also has the full height, and one step
    // completes a level.
    if (progressive)
      image.Resize(e.width, ZELImageCache::StripRows(e.width, e.height));
    else
      image.Resize(e.width, e.height);
  }
  job.decoder = e.decoder;
  if (image.Width() != e.width)  // another caller's image: never write past a row
    image = ZELImageCache::RGBImage(e.width, progressive ? ZELImageCache::StripRows(e.width, e.height) : e.height);

  fullHeight = e.height;
  levelWidth = level.width;
  levelHeight = level.height;

  const int start = static_cast<int>(e.decoder->codec.output_scanline);
  // A strip of 375 rows takes a level of 666 lines in two calls, 0 to 374 and then 375 to 665.
  // Each call fills the image from row 0 again.
  const int end = std::min(start + image.Height(), level.height);
  std::vector<RGBPixel*> rows(static_cast<std::size_t>(std::max(end - start, 0)));
  for (int y = start; y < end; ++y) rows[static_cast<std::size_t>(y - start)] = image.Row(y - start);
  job.rows = rows.data();
  job.firstLine = start;
  job.endLine = end;
  if (!CVGJpegGuarded(e.decoder->errors, LineSteps, &job)) job.status = e.abort.load() ? 2 : 1;
  if (job.status != 0) return fail(job.status);

  // The decoder stays paused here with pointers into a chunk, and the next call picks it up.
  if (end < level.height) return e.chunkIndex < e.chunkCount;

  if (!CVGJpegGuarded(e.decoder->errors, FinishSteps, &job)) job.status = 1;
  if (job.status != 0) return fail(job.status);
  e.DestroyDecoder();
  ++e.level;
  if (e.level < static_cast<int>(e.levels.size())) {
    e.chunkIndex = e.levels[static_cast<std::size_t>(e.level)].firstChunk;
    return true;
  }
  // Marks the entry as finished, so a further step returns false at once. This call's false still
  // comes with valid lines in the image.
  e.chunkIndex = e.chunkCount;
  return false;
}

}  // namespace

bool ZELImageCache::DecodeStep(const CVGString& path, RGBImage& image, int& fullHeight,
                               int& levelWidth, int& levelHeight, bool progressive) {
  auto entry = Find(path);
  if (!entry) return false;
  // Held for one step only, so other threads can get at the entry between strips.
  EntryLock hold(*entry);
  return StepEntry(*entry, image, fullHeight, levelWidth, levelHeight, progressive);
}

void ZELImageCache::EndDecode(const CVGString& path) {
  if (auto entry = Find(path)) {
    EntryLock hold(*entry);
    entry->inUse = false;
    entry->chunkIndex = 0;
    entry->level = 0;
    entry->DestroyDecoder();
  }
  // The decode may have read spilled chunks back, so the budget is checked again now that the
  // entry is idle.
  Evict();
}

void ZELImageCache::AbortDecode(const CVGString& path) {
  // Takes no lock, because a running step holds it throughout and the request would arrive too
  // late. FillInputBuffer and LineSteps look at the flag.
  if (auto entry = Find(path)) entry->abort = true;
}

bool ZELImageCache::IsInUse(const CVGString& path) {
  auto entry = Find(path);
  if (!entry) return false;
  // Waits for a running step to end before answering.
  EntryLock hold(*entry);
  if (entry->inUse) Trace("there are %d locks", entry->holdCount.load());
  return entry->inUse;
}

bool ZELImageCache::GetImage(const CVGString& path, RGBImage& image) {
  auto entry = Find(path);
  if (!entry) return false;
  {
    EntryLock hold(*entry);
    StartDecode(*entry);
    // Only an image without pixels has no levels.
    if (entry->levels.empty()) {
      entry->inUse = false;
      image = RGBImage(entry->width, entry->height);
      return true;
    }
    // Goes straight to the last level, which has step 1 and so the full size. One step without
    // strips decodes all of it.
    entry->level = static_cast<int>(entry->levels.size()) - 1;
    entry->chunkIndex = entry->levels.back().firstChunk;
    int fullHeight = 0, levelWidth = 0, levelHeight = 0;
    // The entry itself is decoded, also when the path was replaced meanwhile.
    try {
      StepEntry(*entry, image, fullHeight, levelWidth, levelHeight, false);
    } catch (...) {
      // The state is released before rethrowing; otherwise inUse would keep the entry from ever
      // being spilled.
      entry->inUse = false;
      entry->DestroyDecoder();
      throw;
    }
    entry->inUse = false;
    entry->chunkIndex = 0;
    entry->level = 0;
    entry->DestroyDecoder();
  }
  Evict();
  return true;
}

void ZELImageCache::Evict() {
  // Two evictions at once would each free toward the target.
  const std::lock_guard<std::mutex> one(evictMutex);
  // Signed, because the target below may be negative for a small budget.
  const std::int64_t limit = static_cast<std::int64_t>(budget.load());
  auto all = Entries();
  std::int64_t total = 0;
  for (const auto& entry : all) total += static_cast<std::int64_t>(entry->bytesInMemory.load());
  if (total <= limit) return;
  // Eviction starts above the limit but goes on to well below it, so that it need not run on every
  // call: a limit of 30 ChunkBase gives a target of 19.
  const std::int64_t target = 2 * limit / 3 - static_cast<std::int64_t>(ChunkBase);
  if (total <= target) return;
  for (;;) {
    std::int64_t freed = 0;
    // Each pass takes at most one chunk from each entry, which spreads the loss. The finest level
    // lies at the end and goes first, so coarse previews stay in memory longest.
    for (const auto& entry : all) {
      if (!entry->TryLock()) continue;  // busy: a decode holds it
      // A paused decoder points into its chunks: only idle entries spill.
      if (!entry->inUse && entry->decoder == nullptr)
        freed += static_cast<std::int64_t>(entry->SpillLastChunk());
      entry->Unlock();
      if (total - freed <= target) break;
    }
    // Nothing left that can be spilled, or no file could be written; without this the loop would
    // not end.
    if (freed == 0) return;
    total -= freed;
    if (total <= target) return;
  }
}

void ZELImageCache::Clear() {
  Trace("clearing image cache!");
  std::map<std::string, std::shared_ptr<ZELImageCacheEntry>> gone;
  {
    std::lock_guard<std::mutex> hold(mapMutex);
    // Only the swap needs the mutex; the entries, with their spill files, are destroyed after it
    // is released. One still held by a decode goes when that ends.
    gone.swap(entries);
  }
  gone.clear();
  Trace("done");
}

// Coarse to fine. No entry lock is taken, as the levels are complete before an entry is inserted.
std::vector<std::pair<int, int>> ZELImageCache::LevelSizes(const CVGString& path) const {
  std::vector<std::pair<int, int>> sizes;
  if (auto entry = Find(path))
    for (const ZELImageCacheLevel& level : entry->levels) sizes.emplace_back(level.width, level.height);
  return sizes;
}

std::vector<std::filesystem::path> ZELImageCache::SpillFiles(const CVGString& path) const {
  std::vector<std::filesystem::path> files;
  if (auto entry = Find(path)) {
    // SpillLastChunk fills in names under this lock. A listed file's chunk may also be back in
    // memory.
    EntryLock hold(*entry);
    for (const auto& name : entry->spillNames)
      if (!name.empty()) files.push_back(name);
  }
  return files;
}

std::uint64_t ZELImageCache::EntryBytesInMemory(const CVGString& path) const {
  auto entry = Find(path);
  return entry ? entry->bytesInMemory.load() : 0;
}
