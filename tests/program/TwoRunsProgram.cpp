// The program's window with two Make All runs in one session:
// "tavo3d-two-runs OUTPUT1 OUTPUT2 PHOTO..." starts the program as a user
// does and, on the main loop's first turn, makes a new project of the
// photographs and runs Make All on it, exporting to OUTPUT1 and saving the
// project beside it (OUTPUT1 with the extension .zel); then the same again
// on a new project with OUTPUT2, as a user who loads the same photographs
// again in the same window. Every question is answered by its default, as
// the unattended front answers it; a question that would wait for the user
// ends the session. Standard output gets one JSON line per stage of each
// run: a digest of what the stage left in the project. Exit 0 when both runs
// ended well, else 1. Start it with the welcome window turned off in the
// settings store ("Usage"/"ShowWelcomeDialog" false). A test program only.

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/CommandRouter.h"
#include "app/core/ZELApp.h"
#include "app/document/StepOutcome.h"
#include "app/document/ZELDoc.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"
#include "program/MakeAll.h"
#include "program/ProgramMain.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

namespace fs = std::filesystem;

namespace {

// FNV-1a over bytes.
class Digest {
public:
  void Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < size; ++k) value_ = (value_ ^ p[k]) * 1099511628211ull;
  }
  template <typename T>
  void Value(const T& v) {
    Bytes(&v, sizeof v);
  }
  template <typename Vector>
  void Array(const Vector& v) {
    Value(v.size());
    if (!v.empty()) Bytes(&v[0], v.size() * sizeof v[0]);
  }
  std::string Text() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
    return text;
  }

private:
  std::uint64_t value_ = 1469598103934665603ull;
};

std::string CamerasDigest(const ZELPrivateData& d) {
  Digest digest;
  for (const CVGPerspectiveCameraModel& camera : d.cameras) {
    const auto& R = camera.Pose().Rotation();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) digest.Value(R(i, j));
    const CVGVector3& t = camera.Pose().Translation();
    digest.Value(t.x);
    digest.Value(t.y);
    digest.Value(t.z);
    const CVGIntrinsicMatrix& K = camera.Intrinsics();
    digest.Value(K.Fx());
    digest.Value(K.Fy());
    digest.Value(K.PrincipalPoint().x);
    digest.Value(K.PrincipalPoint().y);
  }
  digest.Array(d.weights);
  digest.Array(d.flags);
  return digest.Text();
}

std::string MasksDigest(const ZELPrivateData& d) {
  Digest digest;
  for (const ZELPrivateData::PackedMask& mask : d.masks) {
    if (!mask.HasBody()) {
      digest.Value(-1);
      continue;
    }
    digest.Value(mask.Body()->Width());
    digest.Value(mask.Body()->Height());
    for (const CVGPackedRun& run : mask.Body()->Runs()) {
      digest.Value(run.value);
      digest.Value(run.count);
    }
  }
  return digest.Text();
}

std::string ModelDigest(const ZELPrivateData& d) {
  Digest digest;
  digest.Array(d.vertices);
  digest.Array(d.triangles);
  digest.Array(d.baseVertices);
  digest.Array(d.baseTriangles);
  return digest.Text();
}

std::string TextureCoordinatesDigest(const ZELPrivateData& d) {
  Digest digest;
  digest.Array(d.texCoords);
  digest.Array(d.texCoordTriangles);
  return digest.Text();
}

std::string MapDigest(const ZELPrivateData& d) {
  Digest digest;
  for (const ZELPrivateData::RGBImage& map : d.textureMaps) {
    digest.Value(map.Width());
    digest.Value(map.Height());
    for (int y = 0; y < map.Height(); ++y) digest.Bytes(map.ConstRow(y), sizeof(*map.ConstRow(y)) * map.Width());
  }
  return digest.Text();
}

class TwoRuns {
public:
  TwoRuns(std::vector<fs::path> outputs, std::vector<fs::path> photographs)
      : outputs_(std::move(outputs)), photographs_(std::move(photographs)) {}

  void Start() { QTimer::singleShot(0, [this] { StartRun(); }); }
  int Code() const { return code_; }

private:
  // What the stage before command id left, as the road reaches id.
  void Stage(int id) {
    CZELDoc* doc = CZELApp::GetActiveDocument();
    if (doc == nullptr) return;
    const ZELPrivateData& d = doc->GetEngine().Data();
    const auto line = [this](const char* stage, const std::string& digest) {
      std::printf("{\"run\": %d, \"stage\": \"%s\", \"digest\": \"%s\"}\n", run_ + 1, stage, digest.c_str());
      std::fflush(stdout);
    };
    if (id == 40103) line("cameras", CamerasDigest(d));
    if (id == 40104) line("masks", MasksDigest(d));
    if (id == 40106) line("model", ModelDigest(d));
    if (id == 40005) {
      line("texture coordinates", TextureCoordinatesDigest(d));
      line("map", MapDigest(d));
    }
  }

  void StartRun() {
    prompter_ = std::make_unique<CMakeAllPrompter>(MakeAllOptions{outputs_[run_], std::nullopt, photographs_});
    prompter_->SetOnStop([this] {
      const std::string why = prompter_->StopMessage();
      QTimer::singleShot(0, [this, why] { End(1, "a question stopped run " + std::to_string(run_ + 1) + ": " + why); });
    });
    CZELApp::SetPrompter(prompter_.get());
    CZELDoc* doc = CZELApp::GetActiveDocument();
    if (doc == nullptr) return End(1, "no project document");
    CCommandRouter& router = CZELApp::Instance()->Router();
    router.SetDispatchObserver([this](int id, bool done) {
      if (!done) Stage(id);
    });
    // As the user who declines to save the first run's project before the
    // second.
    doc->SetModifiedFlag(false);
    std::string list = photographs_.front().parent_path().string();
    for (const fs::path& photograph : photographs_) list += "," + photograph.filename().string();
    doc->SetSkipImageDialog(false);
    if (!doc->StartNewProject(list)) return End(1, "the new project was refused");
    doc->SetRunListener([this](const CStepOutcome& outcome) {
      QTimer::singleShot(0, [this, outcome] { RunEnded(outcome); });
    });
    // After the locating that the new project posted, as the user who
    // presses Make All once the photographs are in.
    router.Post(40100, nullptr, [this] { End(1, "Make All was refused"); });
  }

  void RunEnded(const CStepOutcome& outcome) {
    CZELDoc* doc = CZELApp::GetActiveDocument();
    if (!outcome.IsDone() || doc == nullptr)
      return End(1, "run " + std::to_string(run_ + 1) + " failed: " + outcome.failure);
    fs::path project = outputs_[run_];
    project.replace_extension(".zel");
    if (!doc->OnSaveDocument(project)) return End(1, "the project could not be saved");
    if (++run_ == static_cast<int>(outputs_.size())) return End(0, {});
    QTimer::singleShot(0, [this] { StartRun(); });
  }

  void End(int code, const std::string& why) {
    if (ended_) return;
    ended_ = true;
    code_ = code;
    if (!why.empty()) std::fprintf(stderr, "tavo3d-two-runs: %s\n", why.c_str());
    CZELApp::Instance()->Router().SetDispatchObserver({});
    if (CZELDoc* doc = CZELApp::GetActiveDocument()) {
      doc->SetRunListener({});
      doc->SetModifiedFlag(false);
    }
    if (QWidget* main = CZELApp::GetMainWindow()) main->close();
  }

  std::vector<fs::path> outputs_, photographs_;
  std::unique_ptr<CMakeAllPrompter> prompter_;
  int run_ = 0;
  int code_ = 1;
  bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: tavo3d-two-runs OUTPUT1 OUTPUT2 PHOTO...\n", stderr);
    return 2;
  }
  std::vector<fs::path> photographs;
  for (int i = 3; i < argc; ++i) photographs.push_back(fs::absolute(argv[i]));
  TwoRuns runs({fs::absolute(argv[1]), fs::absolute(argv[2])}, photographs);
  // The program itself starts with no file.
  static std::vector<char*> arguments{argv[0], nullptr};
  int count = 1;
  const int code = ProgramMain(count, arguments.data(), [&runs] { runs.Start(); });
  CZELApp::SetPrompter(nullptr);
  return code != 0 ? code : runs.Code();
}
