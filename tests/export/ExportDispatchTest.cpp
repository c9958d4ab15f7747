// ZEL::ExportModel: what each request writes, the requests it refuses before
// writing, and failures part-way that must leave the folder as it was.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/CVGAtomicOutputFile.h"
#include "core/CVGException.h"
#include "core/CVGProgress.h"
#include "imaging/CVGImageIO.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchMount.h"

namespace {

namespace fx = exportfixtures;

// Records what the dispatcher hands to the writers; writes a one-line file.
class RecordingWriters final : public ZELModelWriters {
public:
  void WriteVRML2(const ZELPrivateData&, ZELByteSink& out, const double[3], const hvector<CVGString>& textures,
                  const float* const[3], const char*) override {
    Record(textures);
    out.Write("vrml\n", 5);
  }
  void Write3DS(const ZELPrivateData&, const std::filesystem::path& path, const double[3],
                const hvector<CVGString>& references) override {
    std::string call;
    for (const CVGString& reference : references) call += (call.empty() ? "" : " ") + std::string(reference.CStr());
    calls.push_back(references.empty() ? "<none>" : call);
    WriteBytes(path, "3ds\n");
  }
  void WriteCOLLADA(const ZELPrivateData&, ZELByteSink& out, const std::filesystem::path& outputPath, const double[3],
                    const hvector<CVGString>& textures, int variant, const float* const[3]) override {
    Record(textures);
    this->variant = variant;
    this->outputPath = outputPath;
    out.Write("dae\n", 4);
  }
  void Record(const hvector<CVGString>& textures) {
    std::vector<std::string> names;
    for (const CVGString& name : textures) names.push_back(name.CStr());
    lists.push_back(names);
  }
  std::vector<std::vector<std::string>> lists;
  std::vector<std::string> calls;
  int variant = -1;
  std::filesystem::path outputPath;
};

std::string MessageOf(ZEL& engine, const ZELExportRequest& request, const ZELExportServices& services = {}) {
  try {
    ZELExportModel(engine, request, services);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

ZELExportRequest Request(const std::filesystem::path& folder, std::uint32_t type, const char* model = "m.wrl") {
  ZELExportRequest request;
  request.OutputPath = folder / model;
  request.TexturePath = folder / "tex.jpg";
  request.TypeWord = type;
  return request;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& listing) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : listing) names.push_back(name);
  return names;
}

void ThreeMaps(ZEL& engine) {
  fx::TexturedGrid(engine, 6, {fx::SmoothMap(8, 8, 0), fx::SmoothMap(8, 4, 1), fx::SmoothMap(4, 8, 2)});
}

}  // namespace

TEST(ExportDispatch, RefusesBadRequestsBeforeWritingAnything) {
  struct Case {
    const char* name;
    void (*build)(ZEL&);
    std::uint32_t type;
    const char* message;
  };
  const Case cases[] = {
      {"type 2", fx::Tetrahedron, 2, "unknown export type"},
      {"type 0 with a COLLADA variant", fx::Tetrahedron, 0x20000, "unknown export type"},
      {"65536 faces as 3DS", [](ZEL& e) { fx::DegenerateTriangles(e, 65536); }, 3, "too many faces for 3DS format"},
      {"no vertices", [](ZEL& e) { fx::ClearModel(e.Data()); }, 1, "no geometry to save"},
      {"no vertices, compressed", [](ZEL& e) { fx::ClearModel(e.Data()); }, 4, "no geometry to save"},
      {"textured without maps",
       [](ZEL& e) {
         fx::TwoMapCube(e);
         e.Data().textureMaps = {};
       },
       1, "texture maps missing"},
  };
  ScratchFolder scratch("tavo-export");
  WriteBytes(scratch.path / "m.wrl", "earlier model\n");
  WriteBytes(scratch.path / "tex.jpg", "earlier texture\n");
  const auto before = Listing(scratch.path);
  for (const Case& c : cases) {
    ZEL engine;
    c.build(engine);
    EXPECT_EQ(MessageOf(engine, Request(scratch.path, c.type)), c.message) << c.name;
    EXPECT_EQ(Listing(scratch.path), before) << c.name;
  }
}

TEST(ExportDispatch, SixtyFiveThousandFiveHundredThirtyFiveFacesPassTheFaceCheck) {
  ScratchFolder scratch("tavo-export");
  ZEL engine;
  fx::DegenerateTriangles(engine, 65535);
  auto writers = std::make_shared<RecordingWriters>();
  engine.Data().modelWriters = writers;
  EXPECT_EQ(MessageOf(engine, Request(scratch.path, 3, "m.3ds")), "");
  EXPECT_EQ(writers->calls, std::vector<std::string>{"<none>"});
  EXPECT_EQ(Names(Listing(scratch.path)), std::vector<std::string>{"m.3ds"});
}

TEST(ExportDispatch, WritesTheModelAndOneTextureFilePerMap) {
  struct Case {
    const char* name;
    void (*build)(ZEL&);
    std::uint32_t type;
    bool perMap;
    std::vector<std::string> textures;  // handed to the writer, in order
  };
  const Case cases[] = {
      {"untextured VRML", fx::Tetrahedron, 1, false, {}},
      {"untextured compressed VRML", fx::Tetrahedron, 4, false, {}},
      {"untextured COLLADA", fx::Tetrahedron, 9, false, {}},
      {"one map", [](ZEL& e) { fx::TexturedGrid(e, 4, {fx::SmoothMap(8, 8, 0)}); }, 1, false, {"tex.jpg"}},
      {"one map, per-map files asked", [](ZEL& e) { fx::TexturedGrid(e, 4, {fx::SmoothMap(8, 8, 0)}); }, 4, true,
       {"tex.jpg"}},
      {"three maps, per-map files", ThreeMaps, 1, true, {"tex.0.jpg", "tex.1.jpg", "tex.2.jpg"}},
      {"three maps without per-map files", ThreeMaps, 4, false, {"tex.0.jpg", "tex.1.jpg", "tex.2.jpg"}},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch("tavo-export");
    ZEL engine;
    c.build(engine);
    auto writers = std::make_shared<RecordingWriters>();
    engine.Data().modelWriters = writers;
    ZELExportRequest request = Request(scratch.path, c.type, c.type == 9 ? "m.dae" : "m.wrl");
    request.PerMapTextures = c.perMap;
    ASSERT_EQ(MessageOf(engine, request), "") << c.name;
    ASSERT_EQ(writers->lists.size(), 1u) << c.name;
    std::vector<std::string> expected;
    for (const std::string& name : c.textures) expected.push_back((scratch.path / name).string());
    EXPECT_EQ(writers->lists[0], expected) << c.name;
    std::vector<std::string> files = c.textures;
    files.push_back(request.OutputPath.filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(Names(Listing(scratch.path)), files) << c.name;
    // Each texture file holds its own map.
    for (std::size_t i = 0; i < c.textures.size(); ++i) {
      const CVGGenericImage2D image = CVGImageIO::Load(scratch.path / c.textures[i]);
      EXPECT_EQ(image.Width(), std::as_const(engine.Data().textureMaps)[i].Width()) << c.name << " map " << i;
      EXPECT_EQ(image.Height(), std::as_const(engine.Data().textureMaps)[i].Height()) << c.name << " map " << i;
    }
  }
}

TEST(ExportDispatch, HandsTheCOLLADAVariantAndThe3DSTextureNamesToTheWriters) {
  ScratchFolder scratch("tavo-export");
  ZEL engine;
  fx::TexturedGrid(engine, 4, {fx::SmoothMap(8, 8, 0)});
  auto writers = std::make_shared<RecordingWriters>();
  engine.Data().modelWriters = writers;
  ASSERT_EQ(MessageOf(engine, Request(scratch.path, 65545, "m.dae")), "");
  EXPECT_EQ(writers->variant, 1);
  EXPECT_EQ(writers->outputPath, scratch.path / "m.dae");
  ASSERT_EQ(MessageOf(engine, Request(scratch.path, 3, "m.3ds")), "");
  ThreeMaps(engine);
  ASSERT_EQ(MessageOf(engine, Request(scratch.path, 3, "m.3ds")), "");
  EXPECT_EQ(writers->calls, (std::vector<std::string>{"tex.jpg", "tex.0.jpg tex.1.jpg tex.2.jpg"}));
}

TEST(ExportDispatch, ReportsProgressThirtySixtyNinetyHundred) {
  struct Recorder final : CVGProgressObserver {
    void Update(CVGProgressState* source) override { seen.push_back(source->GetPercent()); }
    std::vector<int> seen;
  } recorder;
  ScratchFolder scratch("tavo-export");
  ZEL engine;
  fx::TwoMapCube(engine);
  CVGProgressManager::Instance().AddObserver(&recorder, 0);
  const std::string message = MessageOf(engine, Request(scratch.path, 1));
  CVGProgressManager::Instance().RemoveObserver(&recorder);
  ASSERT_EQ(message, "");
  std::vector<int> steps;
  for (int p : recorder.seen)
    if (p != 0 && (steps.empty() || steps.back() != p)) steps.push_back(p);
  EXPECT_EQ(steps, (std::vector<int>{30, 60, 90, 100}));
}

// Failures part-way: the message reaches the caller, the folder holds what it
// held before (no new file, no temporary) and the earlier export of the same
// name is whole.
TEST(ExportDispatch, AFailedExportLeavesTheEarlierExportWhole) {
  // A sink that takes limit bytes, then refuses.
  class FailingSink final : public ZELByteSink {
  public:
    FailingSink(ZELByteSink& file, std::size_t limit) : file(file), limit(limit) {}
    bool Write(const char* bytes, std::size_t count) override {
      if (taken + count > limit) return false;
      taken += count;
      return file.Write(bytes, count);
    }

  private:
    ZELByteSink& file;
    std::size_t limit;
    std::size_t taken = 0;
  };
  auto failAfter = [](std::size_t limit) {
    return [limit](ZELByteSink& file) { return std::make_unique<FailingSink>(file, limit); };
  };
  struct Case {
    const char* name;
    std::uint32_t type;
    ZELExportServices services;
    const char* message;
  };
  ZELExportServices jpegFails;
  int saved = 0;
  jpegFails.saveTexture = [&saved](const ZELPrivateData::RGBImage& map, CVGAtomicOutputFile& file, int quality) {
    if (++saved == 2) throw CVGImageIOException("JPEG writer failed");
    CVGImageIO::Save(map, file, quality);
  };
  ZELExportServices streamFails;
  streamFails.wrapModelFile = failAfter(1000);
  ZELExportServices gzipFails;
  gzipFails.wrapModelFile = failAfter(100);
  ZELExportServices firstBlockFails;
  firstBlockFails.wrapModelFile = failAfter(0);
  const Case cases[] = {
      {"the second map's JPEG writer throws", 1, jpegFails, nullptr},
      {"the VRML stream fails after 1000 bytes", 1, streamFails, "failed to write VRML"},
      {"the VRML stream fails at once", 1, firstBlockFails, "failed to write VRML"},
      {"the gzip stream fails after 100 bytes", 4, gzipFails, "failed to write compressed VRML"},
  };
  ScratchFolder scratch("tavo-export");
  ZEL engine;
  fx::TexturedGrid(engine, 30, {fx::SmoothMap(64, 64, 0), fx::SmoothMap(32, 64, 1)});
  for (const char* model : {"m.wrl", "m.wrl.gz"})
    ASSERT_EQ(MessageOf(engine, Request(scratch.path, std::string_view(model).ends_with(".gz") ? 4 : 1, model)), "");
  // The earlier export: a different model of the same names.
  const auto before = Listing(scratch.path);
  ASSERT_EQ(Names(before), (std::vector<std::string>{"m.wrl", "m.wrl.gz", "tex.0.jpg", "tex.1.jpg"}));
  fx::TexturedGrid(engine, 31, {fx::SmoothMap(64, 64, 3), fx::SmoothMap(32, 64, 4)});
  for (const Case& c : cases) {
    saved = 0;
    const char* model = c.type == 4 ? "m.wrl.gz" : "m.wrl";
    // A texture's failure names its file.
    const std::string message =
        c.message != nullptr ? c.message : "failed to write " + (scratch.path / "tex.1.jpg").string() + ": JPEG writer failed";
    EXPECT_EQ(MessageOf(engine, Request(scratch.path, c.type, model), c.services), message) << c.name;
    EXPECT_EQ(Listing(scratch.path), before) << c.name;
  }
}

// A write that the system refuses (here a file size limit, as a full disk
// would) ends every format's writer with its message, the file meant and the
// system's reason; the earlier export stays whole.
TEST(ExportDispatch, ASystemFailureNamesTheFileAndTheReason) {
  ScratchFolder scratch("tavo-export");
  ZEL engine;
  fx::Tetrahedron(engine);
  struct Case {
    const char* model;
    std::uint32_t type;
    const char* message;
  };
  const Case cases[] = {
      {"m.wrl", 1, "failed to write VRML"},
      {"m.wrl.gz", 4, "failed to write compressed VRML"},
      {"m.3ds", 3, "lib3ds failed"},
      {"m.dae", 9, "failed to write COLLADA"},
  };
  for (const Case& c : cases) ASSERT_EQ(MessageOf(engine, Request(scratch.path, c.type, c.model)), "") << c.model;
  const auto before = Listing(scratch.path);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> messages;
  rlimit small = previous;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const Case& c : cases) messages.push_back(MessageOf(engine, Request(scratch.path, c.type, c.model)));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, oldHandler);
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(messages[k],
              std::string(cases[k].message) + ": " + (scratch.path / cases[k].model).string() + ": " + std::strerror(EFBIG));
  EXPECT_EQ(Listing(scratch.path), before);
}

// A folder that takes no files (for root, which writes through permission
// bits, a read-only file system).
TEST(ExportDispatch, AFolderWithoutWritePermissionLeavesTheEarlierExportWhole) {
  if (!ScratchMount::InFreshProcess()) return;
  ScratchFolder scratch("tavo-export");
  LockableFolder folder(scratch.path / "locked");
  if (!folder.Usable()) GTEST_SKIP() << "no file system can be mounted here (" << folder.Error() << ")";
  const std::filesystem::path path = scratch.path / "locked";
  ZEL engine;
  fx::TwoMapCube(engine);
  ASSERT_EQ(MessageOf(engine, Request(path, 1)), "");
  const auto before = Listing(path);
  ASSERT_TRUE(folder.Lock());
  fx::Tetrahedron(engine);
  const std::string message = MessageOf(engine, Request(path, 1));
  folder.Unlock();
  // The model's path and the system's reason.
  const std::string target = (path / "m.wrl").string() + ": " + std::strerror(folder.LockedError());
  EXPECT_NE(message.find(target), std::string::npos) << message;
  EXPECT_EQ(Listing(path), before);
}

TEST(ExportDispatch, AFolderInPlaceOfTheModelFailsBeforeWriting) {
  ScratchFolder scratch("tavo-export");
  std::filesystem::create_directory(scratch.path / "m.wrl");
  ZEL engine;
  fx::TwoMapCube(engine);
  const auto before = Listing(scratch.path);
  EXPECT_EQ(MessageOf(engine, Request(scratch.path, 1)),
            "failed to write " + (scratch.path / "m.wrl").string() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(Listing(scratch.path), before);
}

// A read-only model or texture file is refused with the project save's
// message, also for root, and nothing of the export is written.
TEST(ExportDispatch, AReadOnlyTargetIsRefusedAndNothingIsWritten) {
  ScratchFolder scratch("tavo-export");
  ZEL engine;
  fx::TwoMapCube(engine);
  ASSERT_EQ(MessageOf(engine, Request(scratch.path, 1)), "");
  const auto names = Names(Listing(scratch.path));
  ASSERT_EQ(names, (std::vector<std::string>{"m.wrl", "tex.0.jpg", "tex.1.jpg"}));
  // Another model with two other maps: every file would change.
  fx::TexturedGrid(engine, 6, {fx::SmoothMap(8, 8, 5), fx::SmoothMap(8, 4, 6)});
  for (const std::string& locked : names) {
    const std::filesystem::path path = scratch.path / locked;
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const auto before = Listing(scratch.path);
    EXPECT_EQ(MessageOf(engine, Request(scratch.path, 1)), "Cannot save " + path.string() + ": the file is read-only")
        << locked;
    EXPECT_EQ(Listing(scratch.path), before) << locked;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  }
}

namespace {

// The writer's calls during an export, in order, each with the file it
// names and whether it gives back the space of a file (drops its last name).
// A forked child may be killed right before the call numbered killAt.
struct WriterCallLog {
  struct Call {
    std::string what;  // "chown", "chmod", "sync", "rename", "link", "unlink"
    std::string from;  // the file synced, changed or renamed; a link's file
    std::string to;    // a rename's or a link's new name
    bool frees = false;
  };
  std::vector<Call> calls;
  int killAt = -1;

  static WriterCallLog& Current() {
    static WriterCallLog log;
    return log;
  }
  static std::string OfDescriptor(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
  }
  // Whether removing path's name (or renaming over it) frees its file.
  static bool LastName(const char* path) {
    struct stat status {};
    return ::lstat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
  }
  static void Note(Call call) {
    WriterCallLog& log = Current();
    if (static_cast<int>(log.calls.size()) == log.killAt) ::raise(SIGKILL);
    log.calls.push_back(std::move(call));
  }
  static int Chown(int fd, uid_t owner, gid_t group) {
    Note({"chown", OfDescriptor(fd), {}});
    return ::fchown(fd, owner, group);
  }
  static int Chmod(int fd, mode_t mode) {
    Note({"chmod", OfDescriptor(fd), {}});
    return ::fchmod(fd, mode);
  }
  static int Sync(int fd) {
    Note({"sync", OfDescriptor(fd), {}});
    return ::fsync(fd);
  }
  static int Rename(const char* from, const char* to) {
    Note({"rename", from, to, LastName(to)});
    return ::rename(from, to);
  }
  static int RenameNoReplace(const char* from, const char* to) {
    Note({"rename", from, to});
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  }
  static int Link(const char* from, const char* to) {
    Note({"link", from, to});
    return ::link(from, to);
  }
  static int Unlink(const char* path) {
    Note({"unlink", path, {}, LastName(path)});
    return ::unlink(path);
  }
  static constexpr CVGAtomicOutputFile::SystemCalls kCalls{Chown, Chmod, Sync, Rename, RenameNoReplace, Link, Unlink};
};

// The log's calls while the object lives.
class RecordedWriterCalls {
public:
  explicit RecordedWriterCalls(int killAt = -1) {
    WriterCallLog::Current() = {{}, killAt};
    CVGAtomicOutputFile::ReplaceCalls(&WriterCallLog::kCalls);
  }
  ~RecordedWriterCalls() { CVGAtomicOutputFile::ReplaceCalls(nullptr); }
  RecordedWriterCalls(const RecordedWriterCalls&) = delete;
  RecordedWriterCalls& operator=(const RecordedWriterCalls&) = delete;
  const std::vector<WriterCallLog::Call>& Calls() const { return WriterCallLog::Current().calls; }
};

}  // namespace

// An export over an earlier export of the same names commits so that a kill
// at any point leaves the model and its map each the earlier file or the new
// one whole, and a new model never beside the earlier map: every file is
// synced before any is renamed, the renames follow one another with nothing
// between them (the model, which names the map, last), and no replaced
// file's space is given back before the last rename (giving it back inside
// a rename held that rename up, widening the time in which a kill left the
// new map beside the earlier model). Then the export is killed right before
// each of those calls in turn.
TEST(ExportDispatch, AKilledExportLeavesTheModelAndItsMapEachOldOrNewWhole) {
  ScratchFolder scratch("tavo-export-kill");
  const ZELExportRequest request = Request(scratch.path, 1);
  const std::string model = request.OutputPath.string(), map = request.TexturePath.string();
  ZEL engine;
  fx::TexturedGrid(engine, 24, {fx::SmoothMap(96, 96, 0)});
  InstallSeededWriters(engine, 7);
  ASSERT_EQ(MessageOf(engine, request), "");
  const std::string oldModel = ReadFileText(request.OutputPath), oldMap = ReadFileText(request.TexturePath);
  fx::TexturedGrid(engine, 25, {fx::SmoothMap(96, 96, 1)});

  std::vector<WriterCallLog::Call> calls;
  {
    const RecordedWriterCalls recorded;
    InstallSeededWriters(engine, 7);
    ASSERT_EQ(MessageOf(engine, request), "");
    calls = recorded.Calls();
  }
  const std::string newModel = ReadFileText(request.OutputPath), newMap = ReadFileText(request.TexturePath);
  ASSERT_NE(oldModel, newModel);
  ASSERT_NE(oldMap, newMap);
  std::string trace;
  for (const auto& call : calls)
    trace += "\n  " + call.what + " " + call.from + (call.to.empty() ? "" : " -> " + call.to) + (call.frees ? " (frees)" : "");
  SCOPED_TRACE("the calls:" + trace);
  std::vector<std::size_t> renames;
  for (std::size_t k = 0; k < calls.size(); ++k)
    if (calls[k].what == "rename") renames.push_back(k);
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(calls[renames[0]].to, map);
  EXPECT_EQ(calls[renames[1]].to, model);
  for (const std::size_t r : renames) {
    bool synced = false;
    for (std::size_t k = 0; k < renames.front(); ++k) synced = synced || (calls[k].what == "sync" && calls[k].from == calls[r].from);
    EXPECT_TRUE(synced) << calls[r].to << " is not synced before the first rename";
  }
  for (std::size_t k = renames.front(); k <= renames.back(); ++k) {
    EXPECT_EQ(calls[k].what, "rename") << "call " << k << " between the renames";
  }
  for (std::size_t k = 0; k <= renames.back(); ++k) {
    EXPECT_FALSE(calls[k].frees) << "call " << k << " gives back a replaced file's space before the last rename";
  }

  // Killed right before each call.
  for (int kill = 0; kill < static_cast<int>(calls.size()); ++kill) {
    SCOPED_TRACE("killed before call " + std::to_string(kill) + ": " + calls[static_cast<std::size_t>(kill)].what +
                 " " + calls[static_cast<std::size_t>(kill)].from);
    WriteBytes(request.OutputPath, oldModel);
    WriteBytes(request.TexturePath, oldMap);
    InstallSeededWriters(engine, 7);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const RecordedWriterCalls recorded(kill);
      try {
        ZELExportModel(engine, request, {});
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the export ended before the call";
    const std::string modelNow = ReadFileText(request.OutputPath), mapNow = ReadFileText(request.TexturePath);
    EXPECT_TRUE(modelNow == oldModel || modelNow == newModel) << "a partial model";
    EXPECT_TRUE(mapNow == oldMap || mapNow == newMap) << "a partial map";
    EXPECT_FALSE(modelNow == newModel && mapNow == oldMap) << "a new model beside the earlier map";
  }
  // The temporaries of the killed exports go with the next export.
  InstallSeededWriters(engine, 7);
  ASSERT_EQ(MessageOf(engine, request), "");
  EXPECT_EQ(Names(Listing(scratch.path)), (std::vector<std::string>{"m.wrl", "tex.jpg"}));
}
