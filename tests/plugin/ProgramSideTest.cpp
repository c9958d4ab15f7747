// The program reads what the plug-in writes: the camera data of the image
// header and the mask twin, through the program's own readers.

#include <gtest/gtest.h>

#include "engine/ZEL.h"
#include "imaging/ImageCameraInfo.h"
#include "plugin/ExportLayers.h"
#include "plugin/HandOverFiles.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;

TEST(HandOverReadByTheProgram, CameraDataAndMaskTwin) {
  ScopedTmpDir tmp;
  const fs::path folder = tmp.path / "handover" / "";
  fs::create_directories(folder);
  FakeHost host;
  host.bounds = {0, 0, 48, 32};
  auto transparency = [](int x, int y) { return static_cast<std::uint8_t>(x + y < 40 ? 255 : x == 47 ? 128 : 127); };
  host.AddLayer("Cup ( fLen: 35 ccd: 35 id:\"Make\" \"Model\")").transparency =
      std::make_unique<FunctionChannel>(0, transparency);
  host.AddLayer("Plain");
  TempFileList temp;
  RealFileSystem files;
  ASSERT_EQ(ExportLayers(host, folder, folder / kListFileName, temp, files).status, ExportStatus::Completed);

  ImageCameraInfo info;
  ASSERT_TRUE(ReadImageCameraInfo((folder / "Cup.ppm.gz").c_str(), info));
  EXPECT_EQ(info.FocalLengthMm, 35.0f);
  EXPECT_EQ(info.SensorWidthMm, 35.0f);
  EXPECT_EQ(info.FocalLength35mm, 35);
  EXPECT_STREQ(info.MakeText.data(), "Make");
  EXPECT_STREQ(info.ModelText.data(), "Model");
  EXPECT_FALSE(ReadImageCameraInfo((folder / "Plain.ppm.gz").c_str(), info));  // no comment line

  ZEL zel;
  zel.SetProjectFolder(folder);
  zel.SetUseSubsampledImages(false);
  const int i = zel.AddImage((folder / "Cup.ppm.gz").c_str());
  zel.LoadImage(i);
  EXPECT_TRUE(zel.HasMask(i));
  std::uint8_t* mask = nullptr;
  int w = 0, h = 0;
  zel.GetCurrentMaskBuffer(mask, w, h);
  ASSERT_EQ(w, 48);
  ASSERT_EQ(h, 32);
  // The program's mask byte is 1 where the pixel is background: where the
  // layer was less than half opaque.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(mask[y * w + x], transparency(x, y) < 128 ? 1 : 0) << x << ", " << y;
}

}  // namespace
