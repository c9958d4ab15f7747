#pragma once
// The printed figures: the calibration mat (the pattern's circles and dots
// with its marks) and the lens grid (12 by 9 dots), each with its page
// set-up: paper, margins, the diameter (or the grid's width) and the pages
// it spans, tiled with cut lines, an overlap strip and a page map when the
// figure is larger than a page.
//
// Page units are thousandths of an inch (inch units) or hundredths of a
// millimetre (metric units); figure sizes keep the integer truncations of
// the original arithmetic, so a size chosen in the set-up prints the same
// every time.

#include <cstddef>
#include <memory>
#include <string>

#include "app/printing/MatDrawing.h"

class CMatPatternBase;
class CZELMat;

// A rectangle in page units, y downwards from the paper's top-left corner.
struct MatPageRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// The page set-up of one figure: the data behind the set-up dialog.
class CMatPageSetup {
public:
  enum Mode { kFitToPages = 0, kDiameter = 1 };
  static constexpr unsigned kMaxPages = 16;
  // Diameter limits of the edit, by units.
  static constexpr float kMinDiameterMM = 1.0f, kMaxDiameterMM = 2000.0f;
  static constexpr float kMinDiameterInches = 0.039f, kMaxDiameterInches = 78.74f;
  // Limits of the diameter's spin control: whole millimetres, or
  // thousandths of an inch.
  static constexpr int kMinSpinMM = 1, kMaxSpinMM = 2000;
  static constexpr int kMinSpinInches = 39, kMaxSpinInches = 78740;

  // usMeasurement: the locale measures in inches (the U.S. system): inch
  // units and 6 inches; otherwise metric and 150 mm. Traces "user locale
  // is %s". The paper starts as the default paper (Letter or A4) without
  // margins until the printer's is set.
  CMatPageSetup(const CZELMat& figure, bool usMeasurement);

  bool IsInches() const { return inches_; }
  // "inches" (30304) or "millimeters" (30303).
  std::string UnitsText() const;

  // Paper size and margins in page units. A paper whose printable area is
  // empty or too small for the overlap strips (no printer, say) is replaced
  // by the default paper without margins.
  void SetPaper(int width, int height, int leftMargin, int topMargin, int rightMargin, int bottomMargin);
  int PaperWidth() const { return paperWidth_; }
  int PaperHeight() const { return paperHeight_; }
  // The default paper of the units, in page units: Letter (8500 x 11000)
  // or A4 (21000 x 29700).
  static void DefaultPaper(bool inches, int& width, int& height);

  // Conversions: to mm (x 0.0254 or x 0.01) and from mm (x 39.37008 or
  // x 100, truncated).
  double ToMM(double pageUnits) const;
  int FromMM(double mm) const;

  MatPageRect Printable() const;
  // The overlap strip m: the smaller of 10 mm and a tenth of the smaller
  // printable side.
  int Overlap() const;

  unsigned pagesWide = 1;
  unsigned pagesTall = 1;
  // The default size (150 mm or 6 inches) is a diameter: the set-up opens
  // with it, and the print dialog states it.
  int mode = kDiameter;
  // Inches in inch units, millimetres in metric units.
  float diameter = 0;

  // The diameter in page units.
  int DiameterPageUnits() const;
  double DiameterMM() const;
  // Pages wide and tall that the current diameter needs.
  void PagesFromDiameter();
  // Fit mode: the diameter that fills the pages (less 1 mm); returns the
  // diameter spin control's position.
  int DiameterFromPages();
  // Updates the dependent value for the mode (pages in diameter mode, the
  // diameter in fit mode).
  void Update();
  // (printable height - 2m) x pages tall < (printable width - 2m) x pages
  // wide.
  bool IsLandscapeLayout() const;
  // The spin control's position for the current diameter, and the diameter
  // from a position; false when the position is outside the limits.
  int DiameterSpinPosition() const;
  bool SetDiameterFromSpin(int position);
  // Whether values lie within the dialog's limits.
  static bool PagesValid(unsigned pages) { return pages >= 1 && pages <= kMaxPages; }
  bool DiameterValid(float value) const;

private:
  const CZELMat& figure_;
  bool inches_ = false;
  int paperWidth_ = 0, paperHeight_ = 0;
  int margins_[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

class CZELMat {
public:
  // The mat with the program's pattern; usMeasurement as for the set-up.
  explicit CZELMat(bool usMeasurement);
  virtual ~CZELMat();
  CZELMat(const CZELMat&) = delete;
  CZELMat& operator=(const CZELMat&) = delete;

  virtual bool IsLensGrid() const { return false; }
  // Height over width of the figure.
  virtual float GetAspect() const { return 1.0f; }
  // The figure with one mat unit = scale logical units, centred on the
  // logical origin, y upwards.
  virtual void Draw(CMatDrawing& dc, double scale) const;
  // The figure in the device rectangle (x, y, width, height): isotropic,
  // window extent 21000, origin at its centre, scale 10000.
  void DrawPreview(CMatDrawing& dc, double x, double y, double width, double height) const;

  CMatPageSetup& Setup() { return *setup_; }
  const CMatPageSetup& Setup() const { return *setup_; }
  const CMatPatternBase* Pattern() const { return pattern_.get(); }

  double GetDiameterMM() const;
  double GetOverlapMM() const;
  // The printable area's edges in millimetres from the paper's top-left
  // corner.
  void GetMarginsMM(double& left, double& top, double& right, double& bottom) const;
  // Pages wide and tall for the current diameter, and their product.
  void GetPages(unsigned& wide, unsigned& tall) const;
  unsigned GetPageCount() const;
  // "Diameter 150 mm over 1 page", "Width 6.00 inches over 4 pages".
  std::string GetSizeText() const;

  // Prints page (0-based) of the job. The surface's mapping on entry is
  // hundredths of a millimetre, y upwards, with the origin at the printable
  // area's top-left corner; the page is laid out within that area. A page
  // beyond the page count prints nothing.
  void PrintPage(CMatDrawing& dc, unsigned page) const;
  // The print view's screen drawing over the device rectangle: the figure,
  // and dotted page boundaries when it spans several pages.
  void DrawScreen(CMatDrawing& dc, double x, double y, double width, double height) const;

protected:
  // The lens grid: no pattern.
  CZELMat(bool usMeasurement, std::nullptr_t);

private:
  std::unique_ptr<CMatPatternBase> pattern_;
  std::unique_ptr<CMatPageSetup> setup_;
};

class CZELLensGridMat : public CZELMat {
public:
  explicit CZELLensGridMat(bool usMeasurement);
  bool IsLensGrid() const override { return true; }
  // 0.75 in landscape layout, else 4/3.
  float GetAspect() const override;
  void Draw(CMatDrawing& dc, double scale) const override;
};
