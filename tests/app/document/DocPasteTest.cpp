// Texture editing through the clipboard: the model view copied for editing
// reaches the clipboard the right way up, and pasted pictures of another
// size, of no kind, or of 32 bits a pixel are refused or taken as the
// document promises. Uses the display's clipboard.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include <cstring>
#include <vector>

#include "tests/support/DocumentTestSupport.h"
#include "app/document/ZELDoc.h"
#include "tests/support/MeshFixtures.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TexturedProject.h"

namespace {

using doctest_support::PostedCommands;
using doctest_support::RecordingView;

std::vector<unsigned char> PasteTestMapBytes(ZEL& engine) {
  int width = 0, height = 0;
  int mapCount = 0, texCoordCount = 0;
  const ZELFloatVector2* texCoords = nullptr;
  ZELSimpleTriangle* const* mapTriangles = nullptr;
  unsigned int* counts = nullptr;
  ZEL::RGBPixel* const* pixels = nullptr;
  const unsigned int* widths = nullptr;
  const unsigned int* heights = nullptr;
  engine.GetTextureData(mapCount, texCoords, texCoordCount, mapTriangles, counts, pixels, widths, heights);
  if (mapCount < 1) return {};
  width = static_cast<int>(widths[0]);
  height = static_cast<int>(heights[0]);
  const auto* bytes = reinterpret_cast<const unsigned char*>(pixels[0]);
  return {bytes, bytes + static_cast<std::size_t>(width) * height * sizeof(ZEL::RGBPixel)};
}

}  // namespace

TEST(DocPaste, CopiedViewGoesToTheClipboardAndOnlyAMatchingPictureComesBack) {
  PostedCommands posted;
  CZELDoc doc;
  doc.SetSkipImageDialog(true);
  ASSERT_TRUE(doc.OnNewDocument());
  RecordingView view;
  doc.AddView(&view);
  ZEL& engine = doc.GetEngine();
  const TestMesh sphere = Icosphere(3);
  engine.Data().SetModelGeometry(sphere.triangles, sphere.vertices);
  texturedproject::TextureTheModel(engine, 128);
  doc.GetModel()->RefreshModel();

  // Nothing to paste into before a copy.
  EXPECT_FALSE(doc.PasteTextureFromClipboard());

  constexpr int kW = 160, kH = 120;
  const double eye[3] = {0, -4, 0.5}, direction[3] = {0, 4, -0.5}, up[3] = {0, 0, 1};
  doc.CopyViewForTextureEditing(kW, kH, eye, direction, up, kW, kH);
  ASSERT_TRUE(doc.HasCopiedView());
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(kW, kH));
  // The clipboard's top row is the bitmap's last row in memory.
  std::uint8_t r = 0, g = 0, b = 0;
  ASSERT_TRUE(doc.GetCopiedView().GetPixel(kW / 2, 10, r, g, b));
  EXPECT_EQ(copied.pixelColor(kW / 2, 10), QColor(r, g, b));
  const std::vector<unsigned char> before = PasteTestMapBytes(engine);
  ASSERT_FALSE(before.empty());

  {
    CScriptedPrompter prompter;
    // Another size: refused, the maps unchanged.
    prompter.Expect(35019);
    QMimeData smaller;
    smaller.setImageData(copied.scaled(kW / 2, kH / 2));
    EXPECT_FALSE(doc.PasteTextureFromClipboard(&smaller));
    EXPECT_EQ(PasteTestMapBytes(engine), before);
    // No picture on the clipboard.
    prompter.Expect(35018);
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(doc.PasteTextureFromClipboard());
  }

  // A 32-bit picture of the right size with a painted block is converted and
  // painted back into the maps.
  QImage edited = copied.convertToFormat(QImage::Format_ARGB32);
  {
    QPainter painter(&edited);
    painter.fillRect(QRect(kW / 2 - 20, kH / 2 - 15, 40, 30), QColor(250, 10, 10));
  }
  QMimeData data;
  data.setImageData(edited);
  doc.SetModifiedFlag(false);
  view.hints.clear();
  {
    CScriptedPrompter prompter;
    EXPECT_TRUE(doc.PasteTextureFromClipboard(&data));
  }
  EXPECT_NE(PasteTestMapBytes(engine), before);
  EXPECT_TRUE(doc.IsModified());
  ASSERT_FALSE(view.hints.empty());
  EXPECT_EQ(view.hints.back().hint, kHintTextureChanged);
  EXPECT_EQ(view.hints.back().object, doc.GetModel());
  doc.RemoveView(&view);
}
