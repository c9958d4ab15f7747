// The printed figures and their page maths.

#include "app/printing/ZELMat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/core/StringTable.h"
#include "cameras/CMatPattern.h"
#include "core/Trace.h"

namespace {

constexpr MatColour kCutGrey{127, 127, 127};
constexpr MatColour kPageLineGrey{192, 192, 192};

// A number with a fixed count of decimals, whatever the process locale.
std::string FixedDecimals(double value, int decimals) {
  // Rounds to a whole count of the last decimal, then splits it: 6.05 with two decimals gives 605,
  // then 6 and a zero-padded 05. The sign is dropped when the value rounds to zero, so -0.001
  // gives 0.00.
  char text[64];
  const double scale = std::pow(10.0, decimals);
  const long long whole = std::llround(std::fabs(value) * scale);
  const long long integral = whole / static_cast<long long>(scale);
  const long long fraction = whole % static_cast<long long>(scale);
  std::snprintf(text, sizeof text, "%s%lld.%0*lld", value < 0 && whole != 0 ? "-" : "", integral, decimals, fraction);
  return text;
}

// A pattern without the token comes back unchanged.
std::string ReplaceFirst(std::string pattern, const std::string& token, const std::string& value) {
  const auto at = pattern.find(token);
  if (at != std::string::npos) pattern.replace(at, token.size(), value);
  return pattern;
}

// Logical coordinates are whole units, rounded towards zero.
double Whole(double value) { return std::trunc(value); }

// A disc of radius q about (x, y) at scale k: at least one unit across.
void Disc(CMatDrawing& dc, double x, double y, double q, double k, const MatPen& pen, const MatBrush& brush) {
  // Truncation can make both edges meet: x 0.55, q 0.01 and k 10 give 5.4 and 5.6, both 5. The
  // right edge then becomes 6, so the dot does not vanish.
  const double x0 = Whole((x - q) * k), y0 = Whole((y - q) * k);
  double x1 = Whole((x + q) * k), y1 = Whole((y + q) * k);
  if (x1 - x0 < 1) x1 = x0 + 1;
  if (y1 - y0 < 1) y1 = y0 + 1;
  dc.Ellipse(x0, y0, x1, y1, pen, brush);
}

// Isotropic: a window extent of 21000 across the smaller side of the device
// rectangle, y upwards, the origin at its centre.
MatMapping PreviewMapping(double x, double y, double width, double height) {
  // The preview draws with k = 10000, so a figure two mat units across takes 20000 of the 21000
  // and leaves 500 free on each side.
  const double scale = std::min(width, height) / 21000.0;
  return MatMapping{scale, -scale, x + width / 2.0, y + height / 2.0};
}

// The pages a figure of the diameter needs, for one set-up.
void PagesFor(const CMatPageSetup& setup, float aspect, unsigned& wide, unsigned& tall) {
  // On unmargined A4 with aspect 1, the printable area is 21000 by 29700 and the overlap 1000. A
  // diameter of 150 mm is 15000 units and fits one page. At 300 mm the inner area of 19000 by
  // 27700 gives 48999 / 19000 = 2 pages across and 57699 / 27700 = 2 down.
  const MatPageRect printable = setup.Printable();
  const int m = setup.Overlap();
  const int d = setup.DiameterPageUnits();
  int width = 0, height = 0;
  // The aspect is height over width and the diameter is the shorter side: 15000 at 4/3 becomes
  // 15000 wide and 20000 high.
  if (aspect > 1.0f) {
    width = d;
    height = static_cast<int>(aspect * static_cast<float>(d));
  } else {
    width = static_cast<int>(static_cast<float>(d) / aspect);
    height = d;
  }
  // A single page needs no overlap, so the figure may use the whole printable area. The test is
  // strict: a figure exactly as large as the area goes on to the tiled count.
  if (width < printable.Width() && height < printable.Height()) {
    wide = tall = 1;
    return;
  }
  // At least one unit, so the divisions below stay defined on tiny paper.
  const int innerWidth = std::max(printable.Width() - 2 * m, 1);
  const int innerHeight = std::max(printable.Height() - 2 * m, 1);
  wide = static_cast<unsigned>(std::max(1, (width + innerWidth - 1) / innerWidth));
  tall = static_cast<unsigned>(std::max(1, (height + innerHeight - 1) / innerHeight));
}

}  // namespace

// ---- the page set-up

CMatPageSetup::CMatPageSetup(const CZELMat& figure, bool usMeasurement) : figure_(figure), inches_(usMeasurement) {
  // The figure is still being constructed when it makes its set-up, so this body must not call it;
  // the reference is kept for later.
  Trace("user locale is %s", usMeasurement ? "1" : "0");
  diameter = inches_ ? 6.0f : 150.0f;
  DefaultPaper(inches_, paperWidth_, paperHeight_);
}

std::string CMatPageSetup::UnitsText() const { return LoadString(inches_ ? 30304 : 30303); }

void CMatPageSetup::DefaultPaper(bool inches, int& width, int& height) {
  // Page units are thousandths of an inch or hundredths of a millimetre, so these are 8.5 by 11
  // inches and 210 by 297 mm.
  width = inches ? 8500 : 21000;
  height = inches ? 11000 : 29700;
}

void CMatPageSetup::SetPaper(int width, int height, int leftMargin, int topMargin, int rightMargin,
                             int bottomMargin) {
  // The values are stored before they are checked because Printable and Overlap read the members.
  paperWidth_ = width;
  paperHeight_ = height;
  margins_[0] = leftMargin;
  margins_[1] = topMargin;
  margins_[2] = rightMargin;
  margins_[3] = bottomMargin;
  // Without a usable printable area (no printer) every page count and the
  // fit would divide by nothing: the default paper stands in, unmargined.
  const MatPageRect printable = Printable();
  const int m = Overlap();
  if (printable.Width() < 2 * m + 1 || printable.Height() < 2 * m + 1 || printable.Width() <= 0 ||
      printable.Height() <= 0) {
    DefaultPaper(inches_, paperWidth_, paperHeight_);
    std::fill(std::begin(margins_), std::end(margins_), 0);
  }
}

double CMatPageSetup::ToMM(double pageUnits) const { return pageUnits * (inches_ ? 0.0254 : 0.01); }

// Truncates, so 10 mm is 393 thousandths of an inch rather than 394.
int CMatPageSetup::FromMM(double mm) const { return static_cast<int>(mm * (inches_ ? 39.37008 : 100.0)); }

MatPageRect CMatPageSetup::Printable() const {
  // All four values are positions measured from the paper's top-left corner, so right and bottom
  // are edges, not margin widths.
  return {margins_[0], margins_[1], paperWidth_ - margins_[2], paperHeight_ - margins_[3]};
}

int CMatPageSetup::Overlap() const {
  const MatPageRect printable = Printable();
  // The overlap is 10 mm, but at most a tenth of the shorter printable side: 50 mm of width gives
  // 5 mm.
  return std::min(FromMM(10.0), std::min(printable.Width(), printable.Height()) / 10);
}

int CMatPageSetup::DiameterPageUnits() const {
  // Six inches become 152.4 mm and then 6000.0002 units, which truncate to 6000.
  return FromMM(inches_ ? static_cast<double>(diameter) * 25.4 : static_cast<double>(diameter));
}

double CMatPageSetup::DiameterMM() const {
  return inches_ ? static_cast<double>(diameter) * 25.4 : static_cast<double>(diameter);
}

// The aspect is read before the counts are replaced. For a lens grid it follows from the counts
// held until now.
void CMatPageSetup::PagesFromDiameter() { PagesFor(*this, figure_.GetAspect(), pagesWide, pagesTall); }

int CMatPageSetup::DiameterFromPages() {
  const MatPageRect printable = Printable();
  const int m = Overlap();
  const float aspect = figure_.GetAspect();
  int d = 0;
  // One page across the narrow side: the diameter may take that whole side, since no overlap is
  // set aside there.
  if ((pagesWide == 1 && printable.Width() < printable.Height()) ||
      (pagesTall == 1 && printable.Width() > printable.Height())) {
    d = std::min(printable.Width(), printable.Height());
  } else {
    // Otherwise the inner areas of the pages add up. Two by two on unmargined A4 with aspect 1
    // gives 38000 by 55400, so the width decides. The aspect is undone here the opposite way to
    // PagesFor.
    double width = static_cast<double>(pagesWide) * (printable.Width() - 2 * m);
    double height = static_cast<double>(pagesTall) * (printable.Height() - 2 * m);
    if (aspect > 1.0f)
      height /= aspect;
    else
      width *= aspect;
    d = static_cast<int>(std::min(width, height));
  }
  // One millimetre less keeps the figure below the strict limit in PagesFor: on one A4 page 21000
  // becomes 20900, or 209 mm.
  d -= FromMM(1.0);
  const double mm = ToMM(d);
  diameter = static_cast<float>(inches_ ? mm * 0.03937008 : mm);
  // In the spin control's units: thousandths of an inch or whole millimetres.
  return inches_ ? d : d / 100;
}

// The mode decides which value leads and which is derived. Call this after changing the paper, the
// mode, the page counts or the diameter, or the two sides disagree.
void CMatPageSetup::Update() {
  if (mode == kDiameter)
    PagesFromDiameter();
  else
    DiameterFromPages();
}

bool CMatPageSetup::IsLandscapeLayout() const {
  const MatPageRect printable = Printable();
  const int m = Overlap();
  // Compares the inner areas of all pages together, in 64 bits. Two A4 portrait pages side by side
  // give 27700 against 38000 and count as landscape; a tie counts as portrait.
  return static_cast<long long>(printable.Height() - 2 * m) * pagesTall <
         static_cast<long long>(printable.Width() - 2 * m) * pagesWide;
}

int CMatPageSetup::DiameterSpinPosition() const {
  // Inches are rounded because a float such as 6.1 is held slightly low and would truncate to
  // 6099.
  return inches_ ? static_cast<int>(std::lround(diameter * 1000.0)) : static_cast<int>(diameter);
}

bool CMatPageSetup::SetDiameterFromSpin(int position) {
  const int low = inches_ ? kMinSpinInches : kMinSpinMM;
  const int high = inches_ ? kMaxSpinInches : kMaxSpinMM;
  // A position out of range leaves the set-up untouched.
  if (position < low || position > high) return false;
  diameter = inches_ ? static_cast<float>(position / 1000.0) : static_cast<float>(position);
  // The mode has to change before Update, which would otherwise overwrite the new diameter from
  // the page counts.
  mode = kDiameter;
  Update();
  return true;
}

bool CMatPageSetup::DiameterValid(float value) const {
  // NaN fails these comparisons and is refused.
  return inches_ ? value >= kMinDiameterInches && value <= kMaxDiameterInches
                 : value >= kMinDiameterMM && value <= kMaxDiameterMM;
}

// ---- the mat

CZELMat::CZELMat(bool usMeasurement)
    : pattern_(std::make_unique<CMatPattern>()), setup_(std::make_unique<CMatPageSetup>(*this, usMeasurement)) {}

// For figures that draw themselves: the pattern stays empty, and the base Draw returns at once.
CZELMat::CZELMat(bool usMeasurement, std::nullptr_t) : setup_(std::make_unique<CMatPageSetup>(*this, usMeasurement)) {}

CZELMat::~CZELMat() = default;

void CZELMat::Draw(CMatDrawing& dc, double k) const {
  if (!pattern_) return;
  // The circles.
  for (int i = 0; i < pattern_->GetCircleCount(); ++i) {
    float radius = 0, penWidth = 0;
    pattern_->GetCircle(i, radius, penWidth);
    // The scale k is the number of logical units in one mat unit. A pen width below one unit
    // truncates to 0, which the Qt surface draws as a one-pixel line.
    const double r = Whole(radius * k);
    dc.Ellipse(-r, -r, r, r, MatPen{MatLine::Solid, Whole(penWidth * k), kMatBlack}, MatBrush{});
  }
  // The dots: large for a set bit, smaller for a clear one.
  const MatPen outline{MatLine::Solid, 0, kMatWhite};
  const MatBrush black{false, kMatBlack};
  for (int i = 0; i < pattern_->GetCellCount(); ++i) {
    float x = 0, y = 0, size = 0;
    const int bit = pattern_->GetCell(i, x, y, size);
    // The cell's size is a full width, so it is halved to a radius; a clear bit gets 66 per cent
    // of it.
    const double q = bit != 0 ? size / 2.0 : 0.66 * size / 2.0;
    Disc(dc, x, y, q, k, outline, black);
  }
  // The start of the sector numbering and the centre cross.
  const MatPen thin{MatLine::Solid, 0, kMatBlack};
  dc.Line(Whole(k), 0, Whole(0.9 * k), 0, thin);
  const double c = Whole(0.015 * k);
  dc.Line(-c, -c, c, c, thin);
  dc.Line(-c, c, c, -c, thin);
  // The scale: one mat unit, with its label.
  const MatPen bar{MatLine::Solid, 2, kMatBlack};
  const std::string label = LoadString(30306);
  // The height must be set before TextWidth, which measures with it. The label then ends at 0.1 k,
  // whatever its length in the current language.
  dc.SetTextHeight(Whole(0.04 * k));
  dc.Text(Whole(0.1 * k - dc.TextWidth(label)), Whole(-1.05 * k), label);
  // From -0.8 to 0.2 is exactly one mat unit, apart from truncation.
  const double left = Whole(-0.8 * k), right = Whole(0.2 * k);
  dc.Line(left, Whole(-1.1 * k), right, Whole(-1.1 * k), bar);
  dc.Line(left, Whole(-1.05 * k), left, Whole(-1.15 * k), bar);
  dc.Line(right, Whole(-1.05 * k), right, Whole(-1.15 * k), bar);
}

void CZELMat::DrawPreview(CMatDrawing& dc, double x, double y, double width, double height) const {
  dc.Save();
  dc.SetMapping(PreviewMapping(x, y, width, height));
  Draw(dc, 10000.0);
  dc.Restore();
}

double CZELMat::GetDiameterMM() const { return setup_->DiameterMM(); }

double CZELMat::GetOverlapMM() const { return setup_->ToMM(setup_->Overlap()); }

void CZELMat::GetMarginsMM(double& left, double& top, double& right, double& bottom) const {
  // These are edge positions from the paper's corner: A4 with 5 mm margins gives 5, 5, 205 and
  // 292. Callers subtract them to get a size.
  const MatPageRect printable = setup_->Printable();
  left = setup_->ToMM(printable.left);
  top = setup_->ToMM(printable.top);
  right = setup_->ToMM(printable.right);
  bottom = setup_->ToMM(printable.bottom);
}

// Counts from the diameter in either mode, so the result can differ from the page counts stored in
// the set-up.
void CZELMat::GetPages(unsigned& wide, unsigned& tall) const { PagesFor(*setup_, GetAspect(), wide, tall); }

unsigned CZELMat::GetPageCount() const {
  unsigned wide = 1, tall = 1;
  GetPages(wide, tall);
  return wide * tall;
}

std::string CZELMat::GetSizeText() const {
  unsigned wide = 1, tall = 1;
  GetPages(wide, tall);
  const bool inches = setup_->IsInches();
  const int id = IsLensGrid() ? (inches ? 35055 : 35056) : (inches ? 35051 : 35052);
  // The placeholder is replaced as text rather than formatted, which keeps the decimal point
  // independent of the process locale. Millimetres lose their fraction.
  const std::string size =
      inches ? ReplaceFirst(LoadString(id), "%.2f", FixedDecimals(setup_->diameter, 2))
             : ReplaceFirst(LoadString(id), "%d", std::to_string(static_cast<int>(setup_->diameter)));
  const unsigned count = wide * tall;
  const std::string pages = count == 1 ? LoadString(35053) : ReplaceFirst(LoadString(35054), "%d", std::to_string(count));
  return size + " " + pages;
}

void CZELMat::PrintPage(CMatDrawing& dc, unsigned page) const {
  unsigned wide = 1, tall = 1;
  GetPages(wide, tall);
  // Pages count from zero; one past the end draws nothing and leaves the surface's state alone.
  if (page >= wide * tall) return;
  dc.Save();
  MatMapping mapping = dc.GetMapping();
  double leftMM = 0, topMM = 0, rightMM = 0, bottomMM = 0;
  GetMarginsMM(leftMM, topMM, rightMM, bottomMM);
  // The printable area in hundredths of a millimetre, y upwards, from the
  // device's origin, which is the printable area's corner: measured from
  // the paper's corner, everything would move by the margins and the marks
  // of a tiled page would leave the printable area.
  const double left = 0, right = (rightMM - leftMM) * 100, top = 0, bottom = -(bottomMM - topMM) * 100;
  // Moves the logical origin to logical (x, y) plus a device offset, in
  // whole device units.
  const auto moveOrigin = [&](double x, double y, double deviceDx, double deviceDy) {
    mapping.originX = std::round(mapping.originX + mapping.scaleX * x + deviceDx);
    mapping.originY = std::round(mapping.originY + mapping.scaleY * y + deviceDy);
    dc.SetMapping(mapping);
  };
  if (wide * tall == 1) {
    moveOrigin((left + right) / 2, (top + bottom) / 2, 0, 0);
  } else {
    // Pages run left to right, then down: with two across, page 3 is column 1 of row 1.
    const unsigned column = page % wide, row = page / wide;
    const double v = GetOverlapMM() * 100;
    // With y upwards the page extends into negative values: an overlap of 1000 on a 29700 page
    // puts the inner top at -1000 and the inner bottom at -28700.
    const double innerLeft = left + v, innerRight = right - v, innerTop = top - v, innerBottom = bottom + v;
    // Cut lines along the inner left and top edges, across the page.
    const MatPen dashed{MatLine::Dash, 0, kCutGrey};
    dc.Line(innerLeft, top, innerLeft, bottom, dashed);
    dc.Line(left, innerTop, right, innerTop, dashed);
    // The X in the top-left corner square, and the overlap's inner edges.
    const MatPen grey{MatLine::Solid, 0, kCutGrey};
    dc.Line(innerLeft - 0.9 * v, innerTop + 0.9 * v, innerLeft - 0.1 * v, innerTop + 0.1 * v, grey);
    dc.Line(innerLeft - 0.9 * v, innerTop + 0.1 * v, innerLeft - 0.1 * v, innerTop + 0.9 * v, grey);
    dc.Line(innerLeft, innerBottom, right, innerBottom, grey);
    dc.Line(innerRight, innerTop, innerRight, bottom, grey);
    // The page map in the bottom-right corner square: this page grey.
    const double cellWidth = static_cast<int>(0.8 * v / wide), cellHeight = static_cast<int>(0.8 * v / tall);
    const double mapLeft = innerRight + 0.1 * v, mapTop = innerBottom - 0.1 * v;
    for (unsigned r = 0; r < tall; ++r)
      for (unsigned c = 0; c < wide; ++c) {
        const bool here = r == row && c == column;
        dc.Rectangle(mapLeft + c * cellWidth, mapTop - r * cellHeight, mapLeft + (c + 1) * cellWidth,
                     mapTop - (r + 1) * cellHeight, grey, MatBrush{false, here ? kCutGrey : kMatWhite});
      }
    // The figure: clipped to the inner area, its centre placed so that the
    // pages together show it centred on the mosaic of their inner areas.
    dc.ClipRect(innerLeft, innerTop, innerRight, innerBottom);
    // The clip comes after the marks, which lie partly outside it, and before the origin moves,
    // because its corners are converted with the mapping of that moment.
    const double innerWidth = innerRight - innerLeft, innerHeight = innerTop - innerBottom;
    // With two pages across, the first shifts the centre right by half an inner width and the
    // second left by half, so both meet at the figure's middle.
    const double right_ = (static_cast<double>(wide) - 1 - 2.0 * column) / 2.0 * innerWidth;
    const double below = (static_cast<double>(tall) - 1 - 2.0 * row) / 2.0 * innerHeight;
    // Device offsets grow downwards while the vertical scale is negative, hence the absolute
    // values.
    moveOrigin((innerLeft + innerRight) / 2, (innerTop + innerBottom) / 2, right_ * std::fabs(mapping.scaleX),
               below * std::fabs(mapping.scaleY));
  }
  // Half the diameter in hundredths of a millimetre, from whole millimetres: 152.4 mm gives 7600.
  Draw(dc, std::floor(GetDiameterMM()) * 100 * 0.5);
  dc.Restore();
}

void CZELMat::DrawScreen(CMatDrawing& dc, double x, double y, double width, double height) const {
  DrawPreview(dc, x, y, width, height);
  unsigned wide = 1, tall = 1;
  GetPages(wide, tall);
  if (wide * tall <= 1) return;
  dc.Save();
  dc.SetMapping(PreviewMapping(x, y, width, height));
  double leftMM = 0, topMM = 0, rightMM = 0, bottomMM = 0;
  GetMarginsMM(leftMM, topMM, rightMM, bottomMM);
  // Preview units per millimetre, matching the 20000 units DrawPreview gives the diameter, so the
  // page lines share the figure's scale.
  const double a = 20000.0 / GetDiameterMM();
  const double w = std::max(rightMM - leftMM - 2 * GetOverlapMM(), 1.0);
  const double h = std::max(bottomMM - topMM - 2 * GetOverlapMM(), 1.0);
  const MatPen dotted{MatLine::Dot, 0, kPageLineGrey};
  const double halfWidth = wide * a * w / 2, halfHeight = tall * a * h / 2;
  // One line more than there are pages, centred on the figure: two pages give lines at -1, 0 and 1
  // inner widths.
  for (unsigned i = 0; i <= wide; ++i) {
    const double lineX = (i - wide / 2.0) * a * w;
    dc.Line(lineX, -halfHeight, lineX, halfHeight, dotted);
  }
  for (unsigned j = 0; j <= tall; ++j) {
    const double lineY = (j - tall / 2.0) * a * h;
    dc.Line(-halfWidth, lineY, halfWidth, lineY, dotted);
  }
  dc.Restore();
}

// ---- the lens grid

CZELLensGridMat::CZELLensGridMat(bool usMeasurement) : CZELMat(usMeasurement, nullptr) {}

// Height over width. It is worked out on each call, so changing the paper or the page counts can
// turn the grid.
float CZELLensGridMat::GetAspect() const { return Setup().IsLandscapeLayout() ? 0.75f : 4.0f / 3.0f; }

void CZELLensGridMat::Draw(CMatDrawing& dc, double k) const {
  // The same test as in GetAspect, so the dots lie the way the page count assumed.
  const bool landscape = Setup().IsLandscapeLayout();
  // Without an outline the pen adds nothing to the dots' radius.
  const MatPen none{MatLine::None, 0, kMatBlack};
  const MatBrush black{false, kMatBlack};
  for (int row = 0; row < kLensGridRows; ++row)
    for (int column = 0; column < kLensGridColumns; ++column) {
      double x = 0, y = 0;
      GetLensGridDot(row, column, landscape, x, y);
      Disc(dc, x, y, kLensGridDotRadius, k, none, black);
    }
}
