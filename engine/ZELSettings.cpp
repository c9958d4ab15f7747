// The settings' rows, and the checks of what a stage takes.

#include "engine/ZELSettings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "core/CVGException.h"
#include "core/CVGShownText.h"
#include "engine/ZEL.h"
#include "engine/ZELPrivateData.h"

namespace {

constexpr ZELRange kFlag{0, 1};
constexpr ZELRange kColour{0, 0xFFFFFF};
constexpr ZELRange kQuality{1, 100};
constexpr ZELRange kAnyCount{1, INT_MAX};
// A photograph's focal length over its longer side.
constexpr ZELRange kFocalOverSide{0.01, 1000};

double Flag(bool on) { return on ? 1.0 : 0.0; }
bool On(double value) { return value == 1.0; }
int Whole(double value) { return static_cast<int>(value); }
int Byte(int packed, int shift) { return (packed >> shift) & 0xFF; }

// The engine's colours, set from a packed value.
template <void (ZEL::*Set)(int, int, int)>
void SetColour(ZEL& engine, double value) {
  const int packed = Whole(value);
  (engine.*Set)(Byte(packed, 0), Byte(packed, 8), Byte(packed, 16));
}

// The range a user may type and the range the program may hold. Where the
// program holds more than a user may type, the reason is given: a project
// brings its own values, and the stages say what they can work with.
const ZELSettingRow kRows[] = {
    // The masker's cell levels reach 250; shrink-wrap masking stores
    // thresholds up to that.
    {ZELSettingId::BackgroundThreshold, "background detection threshold", "DetectBackgroundThreshold",
     "BACKGROUND_THRESHOLD", ZELSettingKind::Real, {0, 10}, {0, 250}, 6, ZELHeldValue::Kept,
     [](const ZEL& e) { return static_cast<double>(e.GetBackgroundThreshold()); },
     [](ZEL& e, double v) { e.SetBackgroundThreshold(static_cast<float>(v)); }},
    {ZELSettingId::ColourNormalisation, "colour normalisation", "NormalisedColour", "USE_COLOUR_NORMALISATION",
     ZELSettingKind::Flag, kFlag, kFlag, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return Flag(e.GetColourNormalisation()); },
     [](ZEL& e, double v) { e.SetColourNormalisation(On(v)); }},
    {ZELSettingId::SubsampledImages, "masking on sub-sampled images", "SubsampleImage", "USE_SUBSAMPLED_IMAGES",
     ZELSettingKind::Flag, kFlag, kFlag, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return Flag(e.GetUseSubsampledImages()); },
     [](ZEL& e, double v) { e.SetUseSubsampledImages(On(v)); }},
    // The silhouette scale is the threshold + 1 pixels: below 0 the masks
    // are no longer filtered and the outlines are kept to a fraction of a
    // pixel (a hull many times larger, built many times slower); above 1000
    // no photograph keeps an outline.
    {ZELSettingId::DecimationThreshold, "silhouette decimation threshold", "DecimationThreshold",
     "DECIMATION_THRESHOLD", ZELSettingKind::PreciseReal, {1, 100}, {0, 1000}, 15, ZELHeldValue::Kept,
     [](const ZEL& e) { return e.GetDecimationThreshold(); },
     [](ZEL& e, double v) { e.SetDecimationThreshold(v); }},
    // Any count: the model is shown with at most the triangles it has.
    {ZELSettingId::MaxTriangles, "default number of triangles", "MaxTriangles", "MAX_TRIANGLES",
     ZELSettingKind::Whole, {32, 16000}, kAnyCount, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return static_cast<double>(e.GetMaxTriangles()); },
     [](ZEL& e, double v) { e.SetMaxTriangles(Whole(v)); }},
    // A fraction of the model's size; above 1 the model is shown with its
    // fewest triangles. Its fields are never shown: a held value outside
    // 0 to 1 is taken to the nearer end, and the page says so.
    {ZELSettingId::MaxSurfaceError, "maximum surface error", "MaxSurfaceError", "MAX_ERROR", ZELSettingKind::Real,
     {0, 1}, {0, 1}, 6, ZELHeldValue::NearestEnd,
     [](const ZEL& e) { return static_cast<double>(e.GetMaxSurfaceError()); },
     [](ZEL& e, double v) { e.SetMaxSurfaceError(static_cast<float>(v)); }},
    // Stored and read, never given to the engine.
    {ZELSettingId::AutoMerge, "automatic alignment of high-angle cameras", "AutoMerge", nullptr,
     ZELSettingKind::Flag, kFlag, kFlag, 0, ZELHeldValue::Kept, [](const ZEL& e) { return Flag(e.GetAutoMerge()); },
     nullptr},
    // A project's maps (and the map the texture stage makes from one) go up
    // to 8192 texels a side.
    {ZELSettingId::TextureMapSize, "texture map size", "TextureMapSize", "TEXTURE_MAP_SIZE", ZELSettingKind::Whole,
     {32, 1600}, {32, 8192}, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return static_cast<double>(e.GetTextureMapSize()); },
     [](ZEL& e, double v) { e.SetTextureMapSize(Whole(v)); }},
    {ZELSettingId::ToneCorrection, "tone correction of textures", "TextureToneCorrection", "TONE_CORRECT_TEXTURE",
     ZELSettingKind::Flag, kFlag, kFlag, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return Flag(e.GetToneCorrectTexture()); },
     [](ZEL& e, double v) { e.SetToneCorrectTexture(On(v)); }},
    {ZELSettingId::TextureBoosting, "texture boosting", "TextureBoosting", nullptr, ZELSettingKind::Flag, kFlag,
     kFlag, 0, ZELHeldValue::Kept, [](const ZEL& e) { return Flag(e.GetTextureBoosting()); },
     [](ZEL& e, double v) { e.SetTextureBoosting(On(v)); }},
    // The JPEG quality of exported maps.
    {ZELSettingId::TextureQuality, "texture map quality", "TextureQuality", "TEXT_QUALITY", ZELSettingKind::Whole,
     kQuality, kQuality, 0, ZELHeldValue::Refused,
     [](const ZEL& e) { return static_cast<double>(e.GetTextureQuality()); },
     [](ZEL& e, double v) { e.SetTextureQuality(Whole(v)); }},
    // Its fields are never shown or never enabled: a held value passes.
    {ZELSettingId::GeometryQuality, "geometry quality", "GeomQuality", "GEOM_QUALITY", ZELSettingKind::Whole,
     kQuality, kQuality, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return static_cast<double>(e.GetGeometryQuality()); },
     [](ZEL& e, double v) { e.SetGeometryQuality(Whole(v)); }},
    {ZELSettingId::MaskColour, "mask colour", "MaskColour", "MASK_COLOUR", ZELSettingKind::Colour, kColour, kColour,
     0, ZELHeldValue::Kept, [](const ZEL& e) { return static_cast<double>(e.GetMaskColour()); },
     SetColour<&ZEL::SetMaskColour>},
    {ZELSettingId::LineColour, "line colour", "LineColour", "LINE_COLOUR", ZELSettingKind::Colour, kColour, kColour,
     0, ZELHeldValue::Kept, [](const ZEL& e) { return static_cast<double>(e.GetLineColour()); },
     SetColour<&ZEL::SetLineColour>},
    {ZELSettingId::SolidColour, "solid colour", "SolidColour", "SOLID_COLOUR", ZELSettingKind::Colour, kColour,
     kColour, 0, ZELHeldValue::Kept, [](const ZEL& e) { return static_cast<double>(e.GetSolidColour()); },
     SetColour<&ZEL::SetSolidColour>},
    {ZELSettingId::ClipPlaneColour, "clip plane colour", "ClipPlaneColour", "CLIPPLANE_COLOUR",
     ZELSettingKind::Colour, kColour, kColour, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return static_cast<double>(e.GetClipPlaneColour()); }, SetColour<&ZEL::SetClipPlaneColour>},
    {ZELSettingId::BackgroundColour, "background colour", "BackgroundColour", "BACKGROUND_COLOUR",
     ZELSettingKind::Colour, kColour, kColour, 0, ZELHeldValue::Kept,
     [](const ZEL& e) { return static_cast<double>(e.GetBackgroundColour()); },
     SetColour<&ZEL::SetBackgroundColour>},
    // The shell's own.
    {ZELSettingId::AutoScroll, "automatic scrolling while painting", "AutoScroll", nullptr, ZELSettingKind::Flag,
     kFlag, kFlag, 0, ZELHeldValue::Kept, nullptr, nullptr},
    {ZELSettingId::GLRenderSoftware, "software rendering", "GL_RENDER_SOFTWARE", nullptr, ZELSettingKind::Flag,
     kFlag, kFlag, 0, ZELHeldValue::Kept, nullptr, nullptr},
    // Millimetres; the exports scale the model by it.
    {ZELSettingId::MatUnits, "mat unit length", nullptr, "MAT_UNITS_MM", ZELSettingKind::PreciseReal,
     {0.01, 100000}, {0.01, 100000}, 15, ZELHeldValue::Kept, [](const ZEL& e) { return e.GetMatUnits(); },
     [](ZEL& e, double v) { e.SetMatUnits(v); }},
    // The lens: a photograph's first focal length is its longer side times
    // LENS_MM / CCD_MAX_MM (both millimetres, or both pixels).
    {ZELSettingId::LensFocalLength, "lens focal length", nullptr, "LENS_MM", ZELSettingKind::PreciseReal,
     {1, 10000}, {1e-3, 1e6}, 15, ZELHeldValue::Refused, [](const ZEL& e) { return e.GetLensFocalLength(); },
     [](ZEL& e, double v) { e.SetLensFocalLength(static_cast<float>(v)); }},
    {ZELSettingId::CcdSize, "sensor size", nullptr, "CCD_MAX_MM", ZELSettingKind::PreciseReal, {1, 10000},
     {1e-3, 1e6}, 15, ZELHeldValue::Refused, [](const ZEL& e) { return e.GetCcdSize(); },
     [](ZEL& e, double v) { e.SetCcdSize(static_cast<float>(v)); }},
    // Mat units: the mat is lifted by it in the photographs that see it
    // from above (below it, for a negative thickness, in those that see it
    // from below).
    {ZELSettingId::MatThickness, "mat thickness", nullptr, "MAT_THICKNESS", ZELSettingKind::Real, {-1, 1}, {-1, 1}, 6,
     ZELHeldValue::Kept, [](const ZEL& e) { return static_cast<double>(e.GetMatThickness()); }, nullptr},
    // 1 masks by brightness, 0 by the backdrop's colour.
    {ZELSettingId::DataSource, "masks' source", nullptr, "DATA_SOURCE", ZELSettingKind::Whole, {0, 1}, {0, 1}, 0,
     ZELHeldValue::Kept, [](const ZEL& e) { return static_cast<double>(e.GetDataSource()); }, nullptr},
};

// value as text: plain decimals for the magnitudes a field shows, an
// exponent beyond them; the shortest text that reads back as value (as a
// float when asFloat and value is a float's: a float held shows as typed,
// a double beyond a float's digits with all of its own).
std::string Plain(double value, bool asFloat) {
  char text[400];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  const auto format = plain ? std::chars_format::fixed : std::chars_format::general;
  const auto written = asFloat && magnitude <= FLT_MAX && static_cast<double>(static_cast<float>(value)) == value
                           ? std::to_chars(text, text + sizeof text, static_cast<float>(value), format)
                           : std::to_chars(text, text + sizeof text, value, format);
  return std::string(text, written.ptr);
}

// The shortest text of value rounded to digits significant digits.
std::string Shortest(double value, int digits) {
  char text[64];
  const auto rounded = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  double back = value;
  std::from_chars(text, rounded.ptr, back);
  return Plain(back, false);
}

[[noreturn]] void Refuse(const std::string& what) { throw CVGException(what); }
[[noreturn]] void RefuseSetting(const std::string& what) { throw ZELSettingRefusal(what); }

// The photograph's size as its camera sees it: its mask's (true), else the
// project's photographs'.
bool PhotographSize(const ZELPrivateData& d, int i, int& width, int& height) {
  width = d.imageWidth;
  height = d.imageHeight;
  const ZELPrivateData::PackedMask& mask = std::as_const(d.masks)[static_cast<std::size_t>(i)];
  if (d.IsImageMasked(i) && mask.HasBody() && mask.Body()->Width() > 0 && mask.Body()->Height() > 0) {
    width = mask.Body()->Width();
    height = mask.Body()->Height();
    return true;
  }
  return false;
}

// The size the project's photographs are worked at, as far as photograph
// i's own mask does not decide it: the working size once one has been
// loaded, else the mask of the lowest-numbered other masked photograph
// (the mask a load takes it from). False when nothing tells.
bool WorkingSizeBesides(const ZELPrivateData& d, int i, int& width, int& height) {
  if (d.imageSizeKnown && d.imageWidth > 0 && d.imageHeight > 0) {
    width = d.imageWidth;
    height = d.imageHeight;
    return true;
  }
  for (int j = 0; j < d.GetImageCount(); ++j) {
    const ZELPrivateData::PackedMask& mask = std::as_const(d.masks)[static_cast<std::size_t>(j)];
    if (j == i || !d.IsImageMasked(j) || !mask.HasBody() || mask.Body()->Width() < 1 || mask.Body()->Height() < 1)
      continue;
    width = mask.Body()->Width();
    height = mask.Body()->Height();
    return true;
  }
  return false;
}

}  // namespace

std::span<const ZELSettingRow> ZELSettingRows() { return kRows; }

const ZELSettingRow& ZELSetting(ZELSettingId id) {
  for (const ZELSettingRow& row : kRows)
    if (row.id == id) return row;
  throw std::logic_error("no row for a setting");
}

std::string ZELShownSetting(const ZELSettingRow& row, double value) {
  if (row.digits == 0 && std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return CVGShownNumber(static_cast<long long>(value));
  return Shortest(value, row.digits == 0 ? 17 : row.digits);
}

std::string ZELRangeText(const ZELSettingRow& row, const ZELRange& range) {
  return ZELShownSetting(row, range.low) + " to " + ZELShownSetting(row, range.high);
}

void ZELCheckSetting(ZELSettingId id, double value) {
  const ZELSettingRow& row = ZELSetting(id);
  if (row.held.Holds(value)) return;
  std::string name = std::string("the ") + row.name;
  if (row.projectKey != nullptr) name += std::string(" (") + row.projectKey + ")";
  // The value as held, every digit.
  RefuseSetting(name + " " + Plain(value, row.kind == ZELSettingKind::Real) + " is outside " + ZELRangeText(row, row.held));
}

void ZELCheckSetting(const ZEL& engine, ZELSettingId id) { ZELCheckSetting(id, ZELSetting(id).get(engine)); }

std::optional<double> ZELReadSetting(ZELSettingId id, std::string_view text, std::string& refusal) {
  const ZELSettingRow& row = ZELSetting(id);
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
    refusal = "not a number: " + std::string(text);
    return std::nullopt;
  }
  if (ZELWholeNumbered(row.kind) && value != std::trunc(value)) {
    refusal = std::string("the ") + row.name + " is a whole number, not " + std::string(text);
    return std::nullopt;
  }
  try {
    ZELCheckSetting(id, value);
  } catch (const ZELSettingRefusal& e) {
    refusal = e.what();
    return std::nullopt;
  }
  return value;
}

void ZELCheckLens(double lensMM, double ccdMaxMM) {
  ZELCheckSetting(ZELSettingId::LensFocalLength, lensMM);
  ZELCheckSetting(ZELSettingId::CcdSize, ccdMaxMM);
  const double ratio = lensMM / ccdMaxMM;
  if (!kFocalOverSide.Holds(ratio))
    RefuseSetting("the lens focal length (LENS_MM) " + CVGShownNumber(lensMM) + " over the sensor size (CCD_MAX_MM) " +
           CVGShownNumber(ccdMaxMM) + " is " + CVGShownNumber(ratio) + ", outside " + CVGShownNumber(kFocalOverSide.low) +
           " to " + CVGShownNumber(kFocalOverSide.high) + " (a photograph's focal length over its longer side)");
}

std::string ZELPhotographName(const ZELPrivateData& d, int i) {
  const auto at = static_cast<std::size_t>(i);
  std::string name = TextOf(std::as_const(d.names)[at]);
  if (name.empty()) name = std::filesystem::path(TextOf(std::as_const(d.paths)[at])).filename().string();
  return "the photograph " + CVGShownText(name) + " (image " + std::to_string(i) + ")";
}

void ZELCheckPhotograph(const ZELPrivateData& d, int i) {
  const auto at = static_cast<std::size_t>(i);
  if (d.IsImageMasked(i)) {
    const ZELPrivateData::PackedMask& mask = std::as_const(d.masks)[at];
    const int w = mask.HasBody() ? mask.Body()->Width() : 0;
    const int h = mask.HasBody() ? mask.Body()->Height() : 0;
    if (w < 1 || h < 1)
      Refuse("the mask of " + ZELPhotographName(d, i) + " is " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels: it has no pixels");
  }
  if (!d.HasCamera(i)) return;
  const CVGPerspectiveCameraModel& camera = std::as_const(d.cameras)[at];
  const CVGIntrinsicMatrix& K = camera.Intrinsics();
  int width = 0, height = 0;
  const bool maskSized = PhotographSize(d, i, width, height);
  const std::string of = " of " + ZELPhotographName(d, i);
  // The focal lengths, in pixels, over the longer side; the principal point
  // in the photograph.
  const auto focalOf = [](int w, int h) {
    const double side = std::max(w, h);
    return ZELRange{kFocalOverSide.low * side, kFocalOverSide.high * side};
  };
  const CVGPoint2D p = K.PrincipalPoint();
  const auto fits = [&](int w, int h) {
    const ZELRange f = focalOf(w, h);
    return f.Holds(K.Fx()) && f.Holds(K.Fy()) && ZELRange{0, static_cast<double>(w)}.Holds(p.x) &&
           ZELRange{0, static_cast<double>(h)}.Holds(p.y);
  };
  // A camera that fits the photographs' size but not a mask of another size:
  // it is the mask that does not fit.
  int workingWidth = 0, workingHeight = 0;
  const bool otherSize = maskSized && WorkingSizeBesides(d, i, workingWidth, workingHeight) &&
                         (workingWidth != width || workingHeight != height);
  if (otherSize && !fits(width, height) && fits(workingWidth, workingHeight))
    Refuse("the mask of " + ZELPhotographName(d, i) + " is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, not the photographs' " + std::to_string(workingWidth) + " x " + std::to_string(workingHeight) +
           " pixels that its camera fits");
  const ZELRange focal = focalOf(width, height);
  const auto focalRange = [&] {
    return CVGShownNumber(focal.low) + " to " + CVGShownNumber(focal.high) + " pixels (" +
           CVGShownNumber(kFocalOverSide.low) + " to " + CVGShownNumber(kFocalOverSide.high) + " times the longer side of its " +
           std::to_string(width) + " x " + std::to_string(height) + " pixels)";
  };
  if (!focal.Holds(K.Fx())) Refuse("the focal length FX " + CVGShownNumber(K.Fx()) + of + " is outside " + focalRange());
  if (!focal.Holds(K.Fy())) Refuse("the focal length FY " + CVGShownNumber(K.Fy()) + of + " is outside " + focalRange());
  const char* const frame = otherSize ? "its mask's" : "the photograph's";
  if (!ZELRange{0, static_cast<double>(width)}.Holds(p.x))
    Refuse("the principal point X0 " + CVGShownNumber(p.x) + of + " is outside 0 to " + std::to_string(width) + " (" +
           frame + " width in pixels)");
  if (!ZELRange{0, static_cast<double>(height)}.Holds(p.y))
    Refuse("the principal point Y0 " + CVGShownNumber(p.y) + of + " is outside 0 to " + std::to_string(height) + " (" +
           frame + " height in pixels)");
  // A rotation: orthonormal rows (to the digits a file keeps) and no
  // mirror.
  const auto& R = camera.Pose().Rotation();
  double worst = 0;
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) {
      const double dot = R(r, 0) * R(s, 0) + R(r, 1) * R(s, 1) + R(r, 2) * R(s, 2);
      const double off = std::fabs(dot - (r == s ? 1.0 : 0.0));
      worst = std::isnan(off) ? off : std::max(worst, off);
    }
  const double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
                     R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
                     R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
  if (!(worst <= 1e-3) || !(det > 0))
    Refuse("the ROTATION" + of +
           " is no rotation: its rows must be of length 1 and at right angles, with determinant 1");
  // The camera stands within ten thousand mat units of the mat.
  const CVGVector3& t = camera.Pose().Translation();
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(t[k]) <= 10000.0))
      Refuse("the DISPLACEMENT" + of + " holds " + CVGShownNumber(t[k]) + ", outside -10000 to 10000 mat units");
}

int GetMaxTextureMapSize() { return static_cast<int>(ZELSetting(ZELSettingId::TextureMapSize).typed.high); }
