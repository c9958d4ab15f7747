// model-view PROJECT.zel (--image N | --eye X,Y,Z --at X,Y,Z --up X,Y,Z --fov DEG) OUT:
// the project's model seen through image N's camera (its coverage mask) or
// through a free look-at view (the textured model's synthetic view), written
// to OUT, with the figures of the render as one JSON object.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CVGException.h"
#include "engine/ZEL.h"
#include "imaging/CVGImageIO.h"
#include "platform/gl/GLCanvas.h"
#include "texture/ZELPerspTexModel.h"
#include "texture/ZELTextureLoadSupport.h"
#include "texture/ZELTextureStage.h"
#include "tools/common/JsonStream.h"
#include "tools/common/JsonText.h"
#include "tools/common/ToolArguments.h"
#include "tools/common/ToolFiles.h"

namespace {

// Checks the whole command line before any project is loaded, then loads the project into an
// engine and renders it in one of two ways. The image branch draws the mesh as a 0/255 mask,
// counts its covered pixels and saves that mask; the free-view branch lets the engine render and
// write the picture, then draws a second mask of the same view just for the count. Both branches
// leave their sizes and count in variables that outlive the try block, from which the closing JSON
// is printed. An exception on the way becomes the error text instead.
const char* const kUsage =
    "usage: model-view PROJECT.zel --image N OUT\n"
    "       model-view PROJECT.zel --eye X,Y,Z --at X,Y,Z --up X,Y,Z --fov DEG [--size WxH] OUT\n"
    "Loads the project and renders its model as shown. With --image, the model's\n"
    "coverage through image N's camera at the size of its mask (without one, the\n"
    "project's image size) is written to OUT as an 8-bit image, 255 on the model\n"
    "and 0 elsewhere, by OUT's extension: greyscale for \".pgm\"; the same value\n"
    "in red, green and blue for \".ppm\", \".bmp\", \".jpg\" (quality 100: lossy\n"
    "near the outline), \".png\" and \".tif\"; any other name a raw greyscale\n"
    "image file. With the free view (model coordinates; vertical field of view in\n"
    "degrees; size default: the project's image size, else 640x480) the textured\n"
    "model's synthetic view, an RGB image, is written: BMP for a \".tmp\" name,\n"
    "else by OUT's extension (JPEG at quality 100; not \".pgm\").\n"
    "Prints one JSON object: \"size\" [width, height] of OUT in pixels, \"canvas\"\n"
    "[width, height] of the offscreen canvas in pixels, \"covered\" (pixels of OUT\n"
    "that the model covers) and \"ms\" (wall-clock milliseconds of the render and\n"
    "write); on failure \"error\" with the message (exit status 1).\n";

// The texture stage's loading of a textured project, except that stored
// maps are not converted to patches: the view renders the maps as stored.
class ViewLoad final : public ZELTexturedLoad {
public:
  void RebuildFromPatches(ZEL& engine) override { support.RebuildFromPatches(engine); }
  std::vector<ZELOwned<ZELTextureRenderModel>> MakeOrthographicModels(
      const hvector<ZELFloatVector3>& vertices, const hvector<ZELSimpleTriangle>& triangles,
      const hvector<unsigned int>& widths, const hvector<unsigned int>& heights) override {
    return support.MakeOrthographicModels(vertices, triangles, widths, heights);
  }
  ZELOwned<ZELTextureRenderModel> MakeMapModel(int width, int height,
                                               std::shared_ptr<const ZELTriangleCornerMap> corners) override {
    return support.MakeMapModel(width, height, std::move(corners));
  }
  void ConvertToTexturePatches(ZELPrivateData&) override {}

private:
  // Three of the four overrides hand their arguments to this object unchanged;
  // ConvertToTexturePatches alone does nothing, which is what leaves the stored maps as they are.
  ZELTextureLoadSupport support;
};

// Cuts the text at its commas and reads one float from each part. Returns false on the first bad
// part, by which time out may already hold the earlier numbers, so callers must not use it after a
// refusal.
bool ParseTriple(const std::string& text, float out[3]) {
  std::size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    const std::size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // The first two parts must end at a comma and the third must not: "1,2" fails at k = 1 because
    // no comma follows, and "1,2,3,4" fails at k = 2 because one does.
    if (part.empty() || (k < 2) != (comma != std::string::npos)) return false;
    try {
      std::size_t used = 0;
      out[k] = std::stof(part, &used);
      // std::stof stops at the first character it cannot use, so "1.5x" would pass as 1.5 without
      // this comparison of lengths.
      if (used != part.size()) return false;
    } catch (const std::exception&) {
      return false;
    }
    // After the third part comma is npos and this sum wraps to 0, which does no harm because the
    // loop ends there.
    at = comma + 1;
  }
  return true;
}

// Accepts the text only when std::stod uses all of it. Empty or non-numeric text and values out of
// double's range make std::stod throw, which is turned into false.
bool ParseNumber(const std::string& text, double& out) {
  try {
    std::size_t used = 0;
    out = std::stod(text, &used);
    return used == text.size() && !text.empty();
  } catch (const std::exception&) {
    return false;
  }
}

long CountCovered(const CVGMemoryArray2D<char>& image) {
  long n = 0;
  // Where char is signed, a stored 255 reads back as -1 and would never equal 255, hence the cast
  // before the comparison.
  for (const auto* p = image.cbegin(); p != image.cend(); ++p) n += static_cast<unsigned char>(p->value) == 255;
  return n;
}

// The coverage mask in the form that the image writer takes for path: the
// mask itself, or its values in all three channels of an RGB image.
CVGGenericImage2D InWritableForm(const CVGMemoryArray2D<char>& mask, const std::filesystem::path& path) {
  if (CVGImageIO::SavePixelsOf(path) != CVGSavePixels::RGB8) return mask;
  using RGB8 = CVGPixelOf<CVGRGBCl, char>;
  // Same width and height as the mask, so the two pointers below advance in step and the end of
  // the mask is also the end of the RGB image.
  CVGMemoryArray2D<RGB8> rgb(mask.Width(), mask.Height());
  RGB8* to = rgb.begin();
  for (const auto* p = mask.cbegin(); p != mask.cend(); ++p, ++to) *to = RGB8(p->value, p->value, p->value);
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  const toolargs::Arguments args =
      toolargs::Parse(argc, argv, kUsage, {}, {"--image", "--eye", "--at", "--up", "--fov", "--size"});
  if (args.exitStatus >= 0) return args.exitStatus;
  if (args.positional.size() != 2) return toolargs::Refuse(kUsage);
  const bool byImage = args.values.count("--image") != 0;
  const char* freeView[4] = {"--eye", "--at", "--up", "--fov"};
  int given = 0;
  for (const char* option : freeView) given += static_cast<int>(args.values.count(option));
  // Exactly one mode must be chosen. With --image and --eye both sides are true, with neither both
  // are false, and either way the equality refuses. A free view needs all four of its options, so
  // --eye and --at alone (given = 2) are refused, and --size belongs to the free view only.
  if (byImage == (given > 0) || (!byImage && given != 4) || (byImage && args.values.count("--size")))
    return toolargs::Refuse(kUsage);
  float eye[3] = {0, 0, 0}, at[3] = {0, 0, 0}, up[3] = {0, 0, 0};
  double fov = 0.0, image = 0.0;
  int width = 0, height = 0;
  if (byImage) {
    // The number is read as a double, so the comparison with its truncated value turns away
    // fractions: 2.5 becomes 2 and differs.
    if (!ParseNumber(args.values.at("--image"), image) || image < 0 || image != static_cast<int>(image))
      return toolargs::Refuse(kUsage);
  } else {
    // The bounds on fov are written as negated comparisons so that NaN, which std::stod accepts as
    // text, is refused too: every ordered comparison with NaN is false.
    if (!ParseTriple(args.values.at("--eye"), eye) || !ParseTriple(args.values.at("--at"), at) ||
        !ParseTriple(args.values.at("--up"), up) || !ParseNumber(args.values.at("--fov"), fov) || !(fov > 0.0) ||
        !(fov < 180.0))
      return toolargs::Refuse(kUsage);
    // Without --size, width and height stay 0, which the free view later takes as the sign to
    // choose a default.
    if (args.values.count("--size") &&
        (std::sscanf(args.values.at("--size").c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
         width > 16384 || height > 16384))
      return toolargs::Refuse(kUsage);
  }
  std::FILE* json = tooljson::TakeJsonStream("model-view");
  if (json == nullptr) return 1;

  const std::filesystem::path output = args.positional[1];
  // Declared outside the try block because the JSON is printed after it, when the engine is
  // already gone.
  std::string error;
  int outW = 0, outH = 0, canvasW = 0, canvasH = 0;
  long covered = 0;
  double ms = 0.0;
  try {
    toolfiles::RequireOutput(output);
    ZEL engine;
    ZELPrivateData& d = engine.Data();
    ZELInstallTextureStage(d);
    // Has to be in place before LoadProject, since it is the load that makes use of it.
    d.texturedLoad = std::make_shared<ViewLoad>();
    toolfiles::NamingFailures(args.positional[0], [&] { engine.LoadProject(args.positional[0]); });
    if (!engine.HasModel()) throw CVGException("the project has no model");
    // Starts after the project is loaded, so ms leaves out loading but includes counting the
    // covered pixels and, for a free view, the second render.
    const auto start = std::chrono::steady_clock::now();
    if (byImage) {
      const int i = static_cast<int>(image);
      // The range check comes first because i is used below as an index into the masks and
      // cameras.
      if (i >= engine.GetImageCount()) throw CVGException("no image " + std::to_string(i) + " in the project");
      if (!engine.IsCameraSolved(i)) throw CVGException("image " + std::to_string(i) + " has no camera");
      // The size of the image's mask (the project's working size), else the
      // project's image size.
      outW = d.imageWidth;
      outH = d.imageHeight;
      const ZELPrivateData::PackedMask& stored = d.masks[static_cast<std::size_t>(i)];
      // Only the size of the stored mask is used here, not its pixels; an empty mask leaves the
      // project's size in force.
      if (d.IsImageMasked(i) && stored.HasBody() && stored.Body()->Width() > 0 && stored.Body()->Height() > 0) {
        outW = stored.Body()->Width();
        outH = stored.Body()->Height();
      }
      if (outW < 1 || outH < 1) throw CVGException("the project's image size is not known");
      EnsureGLCanvas(outW, outH);
      GetGLCanvasSize(canvasW, canvasH);
      CVGMemoryArray2D<char> mask(outW, outH);
      {
        // Pixel (c, r) of the mask samples the camera's point (c, r).
        ZELPerspTexModel model(PixelCentredCamera(d.cameras[static_cast<std::size_t>(i)]), outW, outH, 0.01,
                               100.0, 1.0);
        // The 255 drawn on the model is the value that CountCovered looks for, so the two must
        // change together.
        RenderTriangleIds(&model, d.vertices, d.triangles, mask, 0, 255);
      }
      covered = CountCovered(mask);
      CVGImageIO::Save(InWritableForm(mask, output), output, 100);
    } else {
      if (width == 0) {
        // Both sides come from the project or neither does: with only one of them known, the size
        // is 640x480 rather than a mixture.
        width = d.imageWidth > 0 && d.imageHeight > 0 ? d.imageWidth : 640;
        height = d.imageWidth > 0 && d.imageHeight > 0 ? d.imageHeight : 480;
      }
      const float aspect = static_cast<float>(width) / static_cast<float>(height);
      engine.SetSyntheticView(static_cast<float>(fov), aspect, 0.0f, 0.0f, eye, at, up, width, height,
                              output.string().c_str());
      GetGLCanvasSize(canvasW, canvasH);
      // The picture is reported no larger than the canvas: 4000x3000 asked for on a 2048x2048
      // canvas gives 2048x2048. The aspect ratio still comes from the size asked for, in both
      // renders.
      outW = std::min(width, canvasW);
      outH = std::min(height, canvasH);
      // The coverage of the same view.
      const double e[3] = {eye[0], eye[1], eye[2]}, c[3] = {at[0], at[1], at[2]}, u[3] = {up[0], up[1], up[2]};
      // Zero in both directions, matching the two 0.0f arguments of SetSyntheticView; a different
      // shift here would count the pixels of another view.
      const double shift[2] = {0.0, 0.0};
      double nearDepth = 0.0, farDepth = 0.0;
      ViewDepthRange(d.GetVertices(), e, c, nearDepth, farDepth);
      CVGMemoryArray2D<char> mask(outW, outH);
      ZELPerspTexModel model(fov, aspect, nearDepth, farDepth, e, c, u, shift, outW, outH, 1.0);
      RenderTriangleIds(&model, d.GetVertices(), d.GetTriangles(), mask, 0, 255);
      covered = CountCovered(mask);
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Comes after the time is taken, so the release is not part of ms, and after the branches have
    // ended, so their ZELPerspTexModel objects are already destroyed.
    ReleaseGLCanvas();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    std::fprintf(json, "{\"error\":%s}\n", tooljson::String(error).c_str());
    std::fclose(json);
    return 1;
  }
  std::fprintf(json, "{\"size\":[%d,%d],\"canvas\":[%d,%d],\"covered\":%ld,\"ms\":%s}\n", outW, outH, canvasW,
               canvasH, covered, tooljson::Number(ms).c_str());
  // Buffered output may reach its destination only on closing, so a failed write can first show
  // here; it then gives exit status 1.
  return std::fclose(json) == 0 ? 0 : 1;
}
