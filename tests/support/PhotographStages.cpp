/*
 * Runs an engine's camera and mask stages over its photographs and returns each stage's result as
 * JSON text, with totals, times and one record per photograph. Both stages go through
 * OnPhotograph, which loads a photograph into the engine and runs the step on it, turning an
 * ordinary failure into text for that record so that the loop goes on. Lack of memory and a
 * refused setting end the stage by exception instead. MasksStage skips photographs without a
 * solved camera, so cameras have to be solved before it has work to do.
 */
#include "tests/support/PhotographStages.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "core/CVGFailureCause.h"
#include "core/CVGString.h"
#include "engine/ZEL.h"
#include "engine/ZELSettings.h"
#include "imaging/CVGImageIO.h"
#include "masking/ZELAutoMasker.h"
#include "tests/support/MatFixture.h"
#include "tools/common/JsonText.h"

namespace buildmodel {

namespace {

namespace fs = std::filesystem;
using tooljson::Number;
using tooljson::String;

// The failure of a stage that ran out of memory at photograph i.
std::runtime_error OutOfMemory(const char* stage, const std::bad_alloc& failure, const char* what, ZEL& engine,
                               int i) {
  return std::runtime_error(std::string(stage) + " stage: " +
                            CVGFailureCause(failure, std::string(what) + " " + NameOf(engine, i)));
}

// Loads photograph i and runs step on it (doing says what step does to
// it): the words of a failure that is the photograph's own, or nothing. A
// want of memory and a refused setting end the stage instead.
template <class Step>
std::string OnPhotograph(ZEL& engine, int i, const char* stage, const char* doing, Step step) {
  // Tells the out-of-memory message which phase was running. Both phrases must read on into the
  // photograph's name, which OutOfMemory appends.
  const char* now = "reading the photograph";
  try {
    engine.LoadImage(i);
    now = doing;
    step();
  } catch (const std::bad_alloc& e) {
    // This handler and the next must stand before the one for std::exception, which would
    // otherwise catch bad_alloc too and record it as the photograph's own failure.
    throw OutOfMemory(stage, e, now, engine, i);
  } catch (const ZELSettingRefusal&) {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// The class image of a photograph, when one is given.
bool LoadClasses(const fs::path& folder, const std::string& photograph, CVGMemoryArray2D<char>& classes) {
  const std::string stem = fs::path(photograph).stem().string();
  // For "a.jpg" this tries "a.pgm", then "a.png"; the first that exists is used.
  for (const char* extension : {".pgm", ".png"}) {
    const fs::path file = folder / (stem + extension);
    if (!fs::exists(file)) continue;
    const CVGGenericImage2D image = CVGImageIO::Load(file);
    // MasksStage calls this outside OnPhotograph, so a class image of the wrong kind ends the
    // whole stage rather than marking one photograph.
    if (image.ColourClass() != 2 || image.Precision() != 1 || image.StorageKind() != 0)
      throw std::runtime_error("class image is not 8-bit grey: " + file.string());
    classes = CVGMemoryArray2D<char>(image);
    return true;
  }
  return false;
}

}  // namespace

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

std::string NameOf(ZEL& engine, int i) {
  const std::string name = TextOf(engine.GetImageName(i));
  return name.empty() ? fs::path(TextOf(engine.GetImagePath(i))).filename().string() : name;
}

std::string CamerasStage(ZEL& engine) {
  const auto start = std::chrono::steady_clock::now();
  std::string images;
  int solved = 0;
  for (int i = 0; i < engine.GetImageCount(); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string error =
        OnPhotograph(engine, i, "cameras", "the mat search in", [&] { engine.CalculateCameraLocation(); });
    // Asked of the engine, not inferred from the error text, so a search that ends without an
    // exception can still be reported as unsolved.
    const bool ok = engine.IsCameraSolved(i);
    solved += ok ? 1 : 0;
    images += std::string(i ? ",\n      " : "\n      ") + "{\"name\": " + String(NameOf(engine, i)) +
              ", \"solved\": " + (ok ? "true" : "false") + ", \"ms\": " + Number(Milliseconds(t0));
    if (!error.empty()) images += ", \"error\": " + String(error);
    images += "}";
  }
  std::string recalculated;
  try {
    // Runs once, after every photograph has been tried. An ordinary failure is only reported as
    // recalculate_error; the solved count was taken before this call and is not updated.
    engine.RecalculateCameras();
  } catch (const std::bad_alloc& e) {
    throw std::runtime_error("cameras stage: " + CVGFailureCause(e, "recalculating the cameras"));
  } catch (const std::exception& e) {
    recalculated = e.what();
  }
  std::string out = "{\"ms\": " + Number(Milliseconds(start)) + ", \"views\": " +
                    std::to_string(engine.GetImageCount()) + ", \"solved\": " + std::to_string(solved);
  if (!recalculated.empty()) out += ", \"recalculate_error\": " + String(recalculated);
  return out + ", \"images\": [" + images + "\n    ]}";
}

std::string MasksStage(ZEL& engine, const fs::path& classFolder) {
  const auto start = std::chrono::steady_clock::now();
  std::string images;
  int masked = 0, empty = 0, rejected = 0;
  bool first = true;
  for (int i = 0; i < engine.GetImageCount(); ++i) {
    if (!engine.IsCameraSolved(i)) continue;
    const auto t0 = std::chrono::steady_clock::now();
    std::string outcome;
    const std::string error = OnPhotograph(engine, i, "masks", "the mask of", [&] { engine.MaskImage(); });
    // The rejection is stored in the engine as well as in the JSON, so it outlasts this stage.
    if (!error.empty()) engine.SetImageRejected(i, true);
    // Taken before the pixels are counted and scored, so the time covers only loading and masking.
    const double ms = Milliseconds(t0);
    const ZELPrivateData& d = engine.Data();
    const auto& mask = d.currentMask;
    // Zero marks the object, so zeros / all is the object's share: 25 zeros among 100 pixels give
    // 0.25. Neither is counted after a failure.
    long long zeros = 0, all = 0;
    if (error.empty())
      for (const auto* p = mask.cbegin(); p != mask.cend(); ++p, ++all) zeros += p->value == 0 ? 1 : 0;
    if (!error.empty()) {
      outcome = "rejected";
      ++rejected;
    } else if (zeros == all) {
      outcome = "all-zero";
      ++empty;
    } else {
      outcome = "masked";
      ++masked;
    }
    const std::string name = NameOf(engine, i);
    std::string record = "{\"name\": " + String(name) + ", \"outcome\": " + String(outcome) + ", \"ms\": " + Number(ms);
    if (!error.empty()) record += ", \"error\": " + String(error);
    if (error.empty()) {
      record += ", \"width\": " + std::to_string(mask.Width()) + ", \"height\": " + std::to_string(mask.Height()) +
                ", \"object_fraction\": " + Number(all > 0 ? static_cast<double>(zeros) / static_cast<double>(all) : 0.0);
      CVGMemoryArray2D<char> classes;
      if (!classFolder.empty() && LoadClasses(classFolder, TextOf(engine.GetImagePath(i)), classes)) {
        if (classes.Width() == mask.Width() && classes.Height() == mask.Height()) {
          int block = 0, step = 0;
          // Fills both block and step from the mask's size; only block goes into the score.
          ZELAutoMasker::CellSizes(mask.Width(), mask.Height(), block, step);
          const matfixture::MaskScore s = matfixture::ScoreObjectMask(classes, mask, block);
          record += ", \"scored_pixels\": " + std::to_string(s.scored) + ", \"recall\": " + Number(s.recall) +
                    ", \"iou\": " + Number(s.iou);
        } else {
          // A size mismatch is noted in the record, and the photograph still counts as masked or
          // all-zero.
          record += ", \"score_error\": \"class image and mask differ in size\"";
        }
      }
    }
    // The separator depends on first, not on i as in CamerasStage, because skipped photographs
    // would otherwise leave a leading comma.
    images += std::string(first ? "\n      " : ",\n      ") + record + "}";
    first = false;
  }
  return "{\"ms\": " + Number(Milliseconds(start)) + ", \"masked\": " + std::to_string(masked) +
         ", \"all_zero\": " + std::to_string(empty) + ", \"rejected\": " + std::to_string(rejected) +
         ", \"images\": [" + images + "\n    ]}";
}

}  // namespace buildmodel
