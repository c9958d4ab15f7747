#pragma once
// Working copies of photographs: the size rule, resampling of an 8-bit RGB
// image down to its working size, and the table of working-copy files with
// the photographs they stand for.
//
// Size rule, with L = 512 x factor (1024 by default) and m the shorter side:
// an image whose m is at most 1.5 L keeps its size; otherwise each side
// becomes 4 x int((side - 1) x L / m / 4).
//
// Resample methods: 0 filtered (Gaussian blur and subsample; its size is the
// operator's, not the working size), 1 nearest neighbour, 3 OpenGL (GLU
// scaling on the shared offscreen canvas), any other bilinear. Nearest and
// bilinear use single-precision ratios and truncate every step.
//
// A subsampler keeps no process-wide state; the OpenGL method uses the
// shared canvas, which one thread at a time may use.

#include <filesystem>

#include "core/CVGHandle.h"
#include "core/CVGString.h"
#include "imaging/CVGGenericImage2D.h"

class ZELImageSubsampler {
public:
  using RGBImage = CVGMemoryArray2D<CVGPixelOf<CVGRGBCl, char>>;

  // Empty table, factor 2.0.
  ZELImageSubsampler();
  explicit ZELImageSubsampler(double factor);
  ZELImageSubsampler(const ZELImageSubsampler&) = delete;
  ZELImageSubsampler& operator=(const ZELImageSubsampler&) = delete;
  // Deletes the recorded working-copy files.
  ~ZELImageSubsampler();

  // Deletes the recorded files, then empties the table; the factor stays.
  void Reset();
  // Removes every recorded working-copy file (all of them, even after a
  // failure); true when every removal succeeded or nothing is recorded. The
  // table itself does not change.
  bool DeleteTempFiles();
  // Records a working-copy file that this process created, with the
  // photograph it stands for; the subsampler deletes it when it goes.
  void RecordWorkingCopy(const CVGString& tempFile, const CVGString& photographPath);
  // The index of the working copy named exactly name (file names are
  // case-sensitive), -1 when there is none.
  int FindImage(const CVGString& name) const;
  // The photograph that working copy index stands for.
  const CVGString& PhotographPath(int index) const;
  const hvector<CVGString>& TempFiles() const noexcept { return tempFiles; }
  // The private temporary folder of the user where working copies belong
  // ($TMPDIR or /tmp, then "tavo-<uid>"); it is not created here.
  const std::filesystem::path& TempFolder() const noexcept { return tempFolder; }

  double Factor() const noexcept { return factor; }
  void WorkingSize(int width, int height, int& workWidth, int& workHeight) const;

  // Replaces image by its working copy made by method; value is not read.
  // False, leaving image as it was, when the image keeps its size. Another
  // handle on the image's body keeps the old pixels.
  bool Resample(RGBImage& image, int value, int method);
  // Scales source into target at the target's current size with GLU on the
  // shared offscreen canvas (created at 1024 x 1024 when there is none); the
  // calling thread's GL binding is the same afterwards. Throws CVGException
  // "GL cannot resample image" when GLU fails; target then has unset pixels.
  bool ResampleGL(RGBImage source, RGBImage& target);

private:
  void Init(double factor);

  hvector<CVGString> tempFiles;
  hvector<CVGString> photographPaths;
  // Two lists the table keeps empty.
  hvector<int> spareA;
  hvector<int> spareB;
  double factor = 2.0;
  std::filesystem::path tempFolder;
};

namespace ZELImageSubsamplerTesting {
// The next GLU scaling on this thread reports a failure.
void FailNextGLScale();
}  // namespace ZELImageSubsamplerTesting
