// align-views PROJECT [--apply]: aligns a project's pending top views (the
// photographs taken after the object was turned over) with its model, as the
// alignment wizard does, and prints the candidates, the refinement's levels
// and the transformation found as JSON.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/CVGRandom.h"
#include "engine/ZEL.h"
#include "silhouette/ZELAlignment.h"
#include "texture/ZELTextureStage.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

// Handed to toolargs::Parse, and to toolargs::Refuse when there is not exactly one PROJECT. It
// documents the JSON keys and their units for readers of the output, so a change to what main
// prints belongs here too.
const char* const Usage =
    "usage: align-views PROJECT [--apply]\n"
    "  PROJECT   a project file with a model and pending top views (masked, cameras\n"
    "            solved in their own mat frame; a pending view without a located\n"
    "            camera is refused, its image number in \"unsolved_views\")\n"
    "  --apply   move the pending views' cameras by the transformation found and\n"
    "            save the project in place\n"
    "Runs the initial transform (four candidates, the best first) and the\n"
    "coarse-to-fine refinement from the best candidate, the random camera subsets\n"
    "seeded with 1. Prints JSON: a transformation maps model coordinates X to\n"
    "R X + t in the pending views' frame (mat units, the mat plane z = 0, z up;\n"
    "R row by row); costs are the silhouette difference (a share of the silhouette\n"
    "area); displacements are pixels of the level's reduced photographs; times in\n"
    "seconds.\n";

// Writes T as {"R": [[..], [..], [..]], "t": [..]}, the rotation one row at a time. The result
// must end in the closing brace: main takes it off to add a candidate's cost to the same object.
std::string Motion(const CVGEuclideanTransformation3D& T) {
  const CVGFixedSizeMatrix<3, 3>& R = T.Rotation();
  std::string out = "{\"R\": [";
  for (int i = 0; i < 3; ++i)
    out += std::string(i ? ", " : "") +
           tooljson::Array({R.GetElement(i, 0), R.GetElement(i, 1), R.GetElement(i, 2)});
  return out + "], \"t\": " + tooljson::Array({T.Translation().x, T.Translation().y, T.Translation().z}) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args = toolargs::Parse(argc, argv, Usage, {"--apply"});
  // A negative exitStatus means carry on; from 0 up, Parse has already settled the run and its
  // status is passed on.
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 1) return toolargs::Refuse(Usage);
  // Taken before the engine exists, so that notes the libraries write to the standard output
  // during the load stay out of the JSON.
  std::FILE* json = tooljson::TakeJsonStream("align-views");
  if (json == nullptr) return 1;
  try {
    ZEL engine;
    ZELInstallTextureStage(engine.Data());
    toolfiles::NamingFailures(args.positional[0], [&] { engine.LoadProject(args.positional[0]); });
    // The project is saved again with --apply: a file that cannot be is
    // refused before the alignment runs.
    if (args.flags.count("--apply")) toolfiles::RequireOutput(args.positional[0]);
    // A reference into the engine, not a copy: the candidates, the merge transformation and the
    // mesh read through it below are the ones the alignment calls have just set.
    ZELPrivateData& d = engine.Data();
    int pending = 0;
    // Held as double so that the list goes to tooljson::Array as it is. The message casts back to
    // int, since std::to_string of a double would give 3.000000 for image 3.
    std::vector<double> unsolved;
    for (int i = 0; i < static_cast<int>(d.flags.size()); ++i) {
      if (!d.IsPendingTopView(i)) continue;
      ++pending;
      if (!d.HasCamera(i)) unsolved.push_back(i);
    }
    // Thrown errors reach the handler at the end of main, which prints {"error": ...} and returns
    // 1. Nothing has been printed by then, because the result is gathered in a string first.
    if (pending == 0) throw std::runtime_error("the project has no pending top views");
    if (d.vertices.size() == 0) throw std::runtime_error("the project has no model");
    // A view without a located camera has no frame to align into; its
    // camera would carry the hull and the silhouettes anywhere.
    if (!unsolved.empty()) {
      std::string names;
      for (const double i : unsolved) names += (names.empty() ? "" : ", ") + std::to_string(static_cast<int>(i));
      const std::string error = "pending views without a located camera (image numbers from 0): " + names +
                                "; locate their cameras on the mat first";
      // Printed here rather than thrown, because the handler writes the message alone and would
      // lose the unsolved_views list.
      std::fprintf(json, "{\"error\": %s, \"unsolved_views\": %s}\n", tooljson::String(error).c_str(),
                   tooljson::Array(unsolved).c_str());
      std::fflush(json);
      return 1;
    }

    // Must come before the first alignment call: the refinement draws random camera subsets, and a
    // fixed seed lets two runs on the same project draw the same ones.
    CVGRandom::Seed(1);
    double costs[4];
    // Fills costs alongside d.viewTransforms: costs[k] belongs to viewTransforms[k], and the best
    // candidate is at index 0.
    ZELCalculateInitialTransform(engine, costs);
    std::string out = "{\"pending_views\": " + std::to_string(pending) + ", \"candidates\": [";
    for (int k = 0; k < 4; ++k) {
      std::string motion = Motion(d.viewTransforms[static_cast<std::size_t>(k)]);
      // Drops the closing brace so that the cost joins the same object: {"R": .., "t": ..} becomes
      // {"R": .., "t": .., "cost": ..}.
      motion.pop_back();
      out += std::string(k ? ", " : "") + motion + ", \"cost\": " + tooljson::Number(costs[k]) + "}";
    }
    // The refinement starts from the merge transformation, so the best candidate has to be set
    // before ZELMergeAll; the refined motion is read back from d.mergeTransformation afterwards.
    d.SetMergeTransformation(d.viewTransforms[0]);
    std::vector<ZELAlignmentLevelReport> levels;
    ZELMergeAll(engine, &levels);
    out += "], \"levels\": [";
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const ZELAlignmentLevelReport& level = levels[k];
      out += std::string(k ? ", " : "") + "{\"scale\": " + tooljson::Number(level.scale) +
             ", \"model_vertices\": " + std::to_string(level.targetVertices) +
             ", \"iterations\": " + std::to_string(level.iterations) +
             ", \"displacements\": " + tooljson::Array(level.displacements) +
             ", \"cost\": " + tooljson::Number(level.cost) +
             ", \"evaluations\": " + std::to_string(level.evaluations) +
             ", \"seconds\": " + tooljson::Number(level.seconds) +
             ", \"restarted_from_start\": " + (level.restarted ? "true" : "false") + "}";
    }
    out += "], \"transformation\": " + Motion(d.mergeTransformation);
    // Without --apply the project file is left as it was, and the transformation is only reported.
    if (args.flags.count("--apply")) {
      engine.ApplyAlignmentTransform(-1);
      engine.SaveProject(args.positional[0]);
      out += ", \"applied\": true";
    } else {
      out += ", \"applied\": false";
    }
    out += "}\n";
    std::fputs(out.c_str(), json);
    // A result that could not be flushed gives exit status 1. With --apply the project has already
    // been saved by then, so that status alone does not mean the file is unchanged.
    return std::fflush(json) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(json, "{\"error\": %s}\n", tooljson::String(e.what()).c_str());
    std::fflush(json);
    return 1;
  }
}
