// The about box and the more-information dialog on a display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/dialogs/AboutDialog.h"
#include "tests/app/ModalDialogs.h"

using modal::Find;
using modal::WhenModal;

namespace {

// Gives the largest gap in red, green or blue over the pixels of both images, from 0 to 255; alpha
// is not compared. Images of different sizes give 256, more than two pixels can differ by, so an
// upper bound fails on them and no pixel is read outside the smaller one.
int MaxDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

TEST(AboutBox, ChildrenKeepTheirSizeWhileTheirCentresScaleToThePicture) {
  // A 300 x 200 picture over a template of 600 x 100: offsets from the
  // centre halve across and double down.
  QPixmap picture(300, 200);
  picture.fill(Qt::darkBlue);
  CAboutDialog about(nullptr, picture, QSize(600, 100));
  EXPECT_EQ(about.size(), QSize(300, 200));
  struct Expected {
    const char* id;
    QRect before;
  };
  // Worked for "1200": its centre is (456, 485) in the template, so it is expected at 150 + 156 *
  // 0.5 = 228 across and 100 + 435 * 2 = 970 down. That lies below the 200-pixel box, which does
  // not matter here, as only the geometry is read and nothing is shown.
  for (const Expected& e : {Expected{"5076", QRect(20, 440, 200, 28)}, Expected{"1200", QRect(400, 470, 112, 30)},
                            Expected{"1", QRect(530, 470, 112, 30)}}) {
    const QWidget* child = Find<QWidget>(about, e.id);
    const QRect after = child->geometry();
    if (std::string(e.id) != "5076") EXPECT_EQ(after.size(), QSize(112, 30)) << e.id;
    else EXPECT_EQ(after.size(), e.before.size());
    const double cx = e.before.x() + e.before.width() / 2.0, cy = e.before.y() + e.before.height() / 2.0;
    // The centre is compared, not the corner, because the size stays fixed while the position
    // scales. Widget positions are whole pixels, hence the half pixel of tolerance.
    EXPECT_NEAR(after.x() + after.width() / 2.0, 150 + (cx - 300) * 0.5, 0.5) << e.id;
    EXPECT_NEAR(after.y() + after.height() / 2.0, 100 + (cy - 50) * 2.0, 0.5) << e.id;
  }
}

TEST(AboutBox, ThePictureFillsTheFramelessBoxAndTheVersionIsWhiteOnTheDarkBrush) {
  CAboutDialog about;
  // The picture and the grabbed frames are all brought to RGB32, so that the comparisons below see
  // the same pixel layout on both sides.
  const QImage picture = QImage(QStringLiteral(":/pictures/splash.png")).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(about.size(), picture.size());
  EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  const QImage frame = about.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Away from the controls, the picture as it is.
  EXPECT_EQ(frame.copy(0, 0, 750, 400), picture.copy(0, 0, 750, 400));
  // The version line: the brush behind white text in a 20-pixel font.
  auto* version = Find<QLabel>(about, "5076");
  EXPECT_EQ(version->text(), "Version: 2.1");
  EXPECT_EQ(version->font().pixelSize(), 20);
  const QImage label = version->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // A pixel near the top right corner, clear of the text, shows the brush alone.
  EXPECT_EQ(label.pixel(label.width() - 2, 1), qRgb(12, 12, 12));
  // Counts pure white pixels only; the blended edges of the letters do not count, so the bound is
  // kept low.
  int white = 0;
  for (int y = 0; y < label.height(); ++y)
    for (int x = 0; x < label.width(); ++x) white += label.pixel(x, y) == qRgb(255, 255, 255);
  EXPECT_GT(white, 20);
  // A button without the focus shows its up face.
  QImage face(QStringLiteral(":/pictures/more-info-up.png"));
  // The image starts with undefined pixels. The piece of the picture drawn first has to cover it
  // before the face is blended on top, so the button must be as large as its face; another size
  // would make MaxDifference return 256.
  QImage expected(face.size(), QImage::Format_ARGB32);
  // The face over what lies behind it: the picture at the button's place.
  ASSERT_FALSE(Find<QWidget>(about, "1200")->hasFocus());
  const QRect place = Find<QWidget>(about, "1200")->geometry();
  {
    // The painter has a block of its own so that it has finished with the image before the image
    // is read.
    QPainter painter(&expected);
    painter.drawImage(0, 0, picture.copy(place));
    painter.drawImage(0, 0, face);
  }
  // Blending rounds differently on the two surfaces at the face's soft edge.
  EXPECT_LE(MaxDifference(frame.copy(place), expected.convertToFormat(QImage::Format_RGB32)), 2);
}

TEST(AboutBox, MoreInformationListsTheNoticesInOrderAndTakesNoSelection) {
  CAboutDialog about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  // Set at the end of the handler below. Were the dialog never to open, the expectations inside
  // would be skipped without a failure, and this flag tells.
  bool checked = false;
  // The handler is set up before the click on "1200", because that click opens the dialog and
  // returns only when it is closed.
  WhenModal<CMoreInfoDialog>([&](CMoreInfoDialog& info) {
    EXPECT_EQ(info.windowTitle(), "More information about Zovrin Tavo 3D CX");
    EXPECT_EQ(Find<QLabel>(info, "1301")->text(), "Zovrin Tavo 3D CX");
    EXPECT_FALSE(Find<QLabel>(info, "1302")->text().isEmpty());
    EXPECT_EQ(Find<QLabel>(info, "1303")->text(), "Build 2.1");
    auto* list = Find<QListWidget>(info, "1300");
    std::vector<std::string> lines;
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    EXPECT_EQ(lines, NoticeLines());
    // The blocks: three empty entries part trademark and development lines
    // and legal notices, the acknowledgements, the trademark notices and the
    // credits.
    std::vector<std::size_t> empty;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].empty()) empty.push_back(i);
    // The indices 0 to 2 of this list are used below, so another count must stop here.
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_NE(lines[0].find("trademark of Brelmont"), std::string::npos);
    EXPECT_NE(lines[1].find("developed by"), std::string::npos);
    for (const char* library : {"Qt", "zlib", "libpng", "libtiff", "libjpeg-turbo", "lib3ds", "LAPACK", "Nettle", "Mesa"}) {
      bool found = false;
      // Looks strictly between the first and the second empty entry, so a library named in another
      // block does not count.
      for (std::size_t i = empty[0] + 1; i < empty[1]; ++i) found = found || lines[i].find(library) != std::string::npos;
      EXPECT_TRUE(found) << library;
    }
    EXPECT_NE(lines[empty[1] + 1].find("OpenGL"), std::string::npos);
    EXPECT_NE(lines[empty[2] + 1].find("Credits"), std::string::npos);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(list->isSortingEnabled());
    // Tries the selection mode with a real click on the first entry as well as reading the
    // property.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    EXPECT_TRUE(list->selectedItems().isEmpty());
    checked = true;
    modal::Click(info, "1");
  });
  QTest::mouseClick(Find<QWidget>(about, "1200"), Qt::LeftButton);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(about.isVisible());
  // The more-information dialog has closed and left the about box open; its own button "1" closes
  // it with that number as the result.
  QTest::mouseClick(Find<QWidget>(about, "1"), Qt::LeftButton);
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), 1);
}

}  // namespace
