// Dragged project images: the payload's checks, the drag data of the image
// list's rows, the frame's refusal of this process's drags, and the drop
// feedback on a stand-in target.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ImageDrag.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "app/frame/ZELAppFrame.h"
#include "tests/support/DocumentTestSupport.h"
#include "tests/support/ScratchFolder.h"
#include "views/ImageDragData.h"
#include "views/ImagesView.h"

namespace {

// Each field is a value and its width in bytes, written lowest byte first: {7, 8} gives 07 and
// seven zero bytes, {0x7FFFFFFF, 4} gives FF FF FF 7F. Payloads built here do not pass through
// EncodeImageDragPayload, so they check it independently. A width above 8 would shift a 64-bit
// value too far.
QByteArray DragTestBytes(std::initializer_list<std::pair<std::uint64_t, int>> fields) {
  QByteArray bytes;
  for (const auto& [value, size] : fields)
    for (int k = 0; k < size; ++k) bytes.append(static_cast<char>((value >> (8 * k)) & 0xFF));
  return bytes;
}

TEST(ImageDragPayload, EncodedIdsComeBackAndForeignPayloadsAreRefused) {
  const std::uint64_t pid = ImageDragProcessId();
  // The second id needs more than 32 bits, so an id cut to 32 bits on either side would not come
  // back.
  const QByteArray good = EncodeImageDragPayload(7, {3, 1ull << 40});
  // Two ids of 8 bytes follow the header. The layout below adds up to 8 + 8 + 4 + 16 = 36 bytes,
  // which leaves 20 for the header.
  ASSERT_EQ(good.size(), kImageDragHeaderSize + 16);
  // The layout, written out by hand: process, serial, count, ids.
  EXPECT_EQ(good, DragTestBytes({{pid, 8}, {7, 8}, {2, 4}, {3, 8}, {1ull << 40, 8}}));
  const auto ids = ReadImageDragPayload(good, 7);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::uint64_t>{3, 1ull << 40}));

  struct Case {
    const char* what;
    QByteArray bytes;
  };
  // All of these are read for document serial 7. The count has to agree exactly with the ids that
  // follow: 3 with two ids present is refused, and so is a single extra byte. 0xFFFFFFFF is -1 as
  // a signed 32-bit number, and 0x7FFFFFFF times 8 does not fit 32 bits. Twelve bytes end in the
  // middle of the serial.
  const std::vector<Case> refused{
      {"another process", DragTestBytes({{pid + 1, 8}, {7, 8}, {1, 4}, {3, 8}})},
      {"another document", DragTestBytes({{pid, 8}, {8, 8}, {1, 4}, {3, 8}})},
      {"a count beyond the payload", DragTestBytes({{pid, 8}, {7, 8}, {3, 4}, {3, 8}, {4, 8}})},
      {"a huge count", DragTestBytes({{pid, 8}, {7, 8}, {0x7FFFFFFF, 4}, {3, 8}})},
      {"a negative count", DragTestBytes({{pid, 8}, {7, 8}, {0xFFFFFFFF, 4}, {3, 8}})},
      {"no images", DragTestBytes({{pid, 8}, {7, 8}, {0, 4}})},
      {"bytes left over", good + QByteArray(1, '\0')},
      {"a cut header", good.left(12)},
      {"nothing", QByteArray()},
  };
  for (const Case& c : refused) EXPECT_FALSE(ReadImageDragPayload(c.bytes, 7).has_value()) << c.what;
}

// A document with photographs and an image list over it.
class ImageDragRows : public ::testing::Test {
protected:
  void SetUp() override {
    doc.SetSkipImageDialog(true);
    ASSERT_TRUE(doc.OnNewDocument());
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(doc.AddImageFile(
          doctest_support::WriteFlatPhoto(scratch.path / ("drag photo " + std::to_string(i) + ".png"), 32, 24)));
    // The view is created after the photographs were added, so its rows come from the images the
    // document already holds.
    view = std::make_unique<CImagesView>(nullptr, &doc, &posted.router);
  }
  CZELProjectImage* Item(int i) const { return doc.GetImageItem(i); }

  ScratchFolder scratch;
  doctest_support::PostedCommands posted{{}};
  CZELDoc doc;
  // Declared last and so destroyed first, while the document and the router it was given pointers
  // to still exist.
  std::unique_ptr<CImagesView> view;
};

TEST_F(ImageDragRows, ARowDragsItsImageAndItsFile) {
  const int row = view->FindRow(Item(1));
  const std::unique_ptr<CImageDragData> source = view->MakeDragData(row);
  ASSERT_TRUE(source);
  // MakeMimeData returns a plain pointer; the test takes ownership of it here.
  const std::unique_ptr<QMimeData> mime(source->MakeMimeData());
  ASSERT_TRUE(mime->hasFormat(CZELApp::ImageMimeType()));
  ASSERT_EQ(mime->urls().size(), 1);
  EXPECT_EQ(mime->urls()[0].toLocalFile().toStdString(), Item(1)->GetFileName().string());

  // The receiving side: Attach reads the ids back from the MIME data alone, without the source
  // object.
  const std::unique_ptr<CImageDragData> target = CImageDragData::Attach(mime.get());
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->BelongsTo(doc));
  EXPECT_EQ(target->GetIds(), std::vector<std::uint64_t>{Item(1)->GetId()});
  EXPECT_EQ(target->GetImages(doc), std::vector<CZELProjectImage*>{Item(1)});

  // Another document of this process does not own the ids.
  CZELDoc other;
  EXPECT_FALSE(target->BelongsTo(other));
  EXPECT_TRUE(target->GetImages(other).empty());
  // Only files: not project images.
  QMimeData files;
  files.setUrls(mime->urls());
  EXPECT_FALSE(CImageDragData::Attach(&files));

  // A ghosted image cannot be dragged. The row's flags have to say the same as MakeDragData, which
  // returns null for it.
  Item(0)->SetGhosted(true);
  EXPECT_FALSE(view->MakeDragData(view->FindRow(Item(0))));
  EXPECT_FALSE(view->GetListModel()->flags(view->GetListModel()->index(view->FindRow(Item(0)), 0)) &
               Qt::ItemIsDragEnabled);
}

TEST_F(ImageDragRows, TheFrameRefusesThisProcessesDragButTakesPlainFiles) {
  CZELAppFrame frame;
  // QApplication passes drag events only to widgets that accept drops.
  frame.setAcceptDrops(true);
  const auto accepted = [&frame](const QMimeData& data) {
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event starts as refused, so the result shows only what the frame's handler decided.
    event.setAccepted(false);
    QApplication::sendEvent(&frame, &event);
    return event.isAccepted();
  };
  // The CImageDragData is a temporary that is gone after this statement; the MIME data has to stay
  // usable without it.
  const std::unique_ptr<QMimeData> dragged(view->MakeDragData(0)->MakeMimeData());
  // This data carries file URLs as well, so the refusal comes from the image payload and not from
  // a lack of files.
  EXPECT_FALSE(accepted(*dragged));
  QMimeData files;
  files.setUrls(dragged->urls());
  EXPECT_TRUE(accepted(files));
  // Another program's payload beside its files: the files are taken.
  QMimeData foreign;
  foreign.setUrls(dragged->urls());
  foreign.setData(CZELApp::ImageMimeType(), DragTestBytes({{ImageDragProcessId() + 1, 8}, {1, 8}, {1, 4}, {1, 8}}));
  EXPECT_TRUE(accepted(foreign));
}

// A target that paints white and then the drop feedback.
class DropTestTarget : public QWidget {
public:
  DropTestTarget() { resize(200, 160); }
  CImageDropSupport drop;

protected:
  // The feedback is painted over the white fill, so a pixel that is not white belongs to it.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    drop.PaintFeedback(painter);
  }
};

// The pixels that are not white.
std::vector<QPoint> DropTestMarks(QWidget& target) {
  // grab() paints the widget at once, without showing it. Pixel positions equal widget positions
  // at a device pixel ratio of 1.
  const QImage image = target.grab().toImage().convertToFormat(QImage::Format_RGB32);
  std::vector<QPoint> marks;
  // Row by row from the top, the same order as in DropTestOutline, because the tests compare the
  // two vectors element by element.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) marks.emplace_back(x, y);
  return marks;
}

// The outline pixels of a 60 x 80 rectangle centred on c.
std::vector<QPoint> DropTestOutline(QPoint c) {
  std::vector<QPoint> points;
  // Right and bottom are the last pixels inside: for c = (50, 60) the outline runs from 20 to 79
  // across and from 20 to 99 down.
  const int left = c.x() - 30, top = c.y() - 40, right = c.x() + 29, bottom = c.y() + 39;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (x == left || x == right || y == top || y == bottom) points.emplace_back(x, y);
  return points;
}

TEST_F(ImageDragRows, DropFeedbackFollowsTheDragAndLeavesWithIt) {
  DropTestTarget target;
  const std::unique_ptr<QMimeData> mime(view->MakeDragData(0)->MakeMimeData());

  // Nothing accepted: the other calls do nothing.
  EXPECT_FALSE(target.drop.DragOver(QPoint(50, 50)));
  EXPECT_FALSE(target.drop.Drop(QPoint(50, 50)));
  target.drop.DragLeave();
  EXPECT_TRUE(DropTestMarks(target).empty());

  // Refused: files only, or images of another document.
  QMimeData files;
  files.setUrls(mime->urls());
  EXPECT_FALSE(target.drop.DragEnter(&target, &files, QPoint(50, 60), &doc));
  CZELDoc other;
  EXPECT_FALSE(target.drop.DragEnter(&target, mime.get(), QPoint(50, 60), &other));
  // An id the document does not hold.
  QMimeData unknown;
  // The payload is well formed and carries this document's serial, so the refusal has to come from
  // looking up the id.
  unknown.setData(CZELApp::ImageMimeType(), EncodeImageDragPayload(doc.GetSerial(), {Item(1)->GetId() + 100}));
  EXPECT_FALSE(target.drop.DragEnter(&target, &unknown, QPoint(50, 60), &doc));
  EXPECT_FALSE(target.drop.IsDragging());
  EXPECT_TRUE(DropTestMarks(target).empty());

  ASSERT_TRUE(target.drop.DragEnter(&target, mime.get(), QPoint(50, 60), &doc));
  EXPECT_EQ(target.drop.GetWindow(), &target);
  // The raster device inverts: black outlines on white.
  EXPECT_EQ(DropTestMarks(target), DropTestOutline(QPoint(50, 60)));
  EXPECT_TRUE(target.drop.DragOver(QPoint(120, 90)));
  // 120 - 30 = 90 and 90 - 40 = 50. The next check also proves that the outline at the old
  // position is gone.
  EXPECT_EQ(target.drop.FeedbackBounds(), QRect(90, 50, 60, 80));
  EXPECT_EQ(DropTestMarks(target), DropTestOutline(QPoint(120, 90)));
  target.drop.DragLeave();
  EXPECT_FALSE(target.drop.IsDragging());
  EXPECT_TRUE(DropTestMarks(target).empty());

  ASSERT_TRUE(target.drop.DragEnter(&target, mime.get(), QPoint(50, 60), &doc));
  // Drop hands the data to the caller and ends the drag, so the feedback disappears and a second
  // Drop returns null.
  const std::unique_ptr<CImageDragData> dropped = target.drop.Drop(QPoint(50, 60));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->GetImages(doc), std::vector<CZELProjectImage*>{Item(0)});
  EXPECT_TRUE(DropTestMarks(target).empty());
  EXPECT_FALSE(target.drop.Drop(QPoint(50, 60)));

  EXPECT_EQ(CImageDropSupport::DropActionFor(Qt::NoModifier), Qt::LinkAction);
  EXPECT_EQ(CImageDropSupport::DropActionFor(Qt::ControlModifier), Qt::CopyAction);
}

TEST(ImageDragFeedback, SeveralImagesShowASecondRectangle) {
  // Two images: a second outline at +10, +10, each inverted on a raster
  // image.
  QImage image(200, 200, QImage::Format_RGB32);
  image.fill(qRgb(128, 128, 128));
  CZELDoc doc;
  QMimeData mime;
  // The document holds no images with these ids; the feedback needs only their number.
  mime.setData(CZELApp::ImageMimeType(), EncodeImageDragPayload(doc.GetSerial(), {1, 2}));
  const std::unique_ptr<CImageDragData> data = CImageDragData::Attach(&mime);
  ASSERT_TRUE(data);
  const std::vector<QRect> rects = data->FeedbackRects(QPoint(60, 70));
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], QRect(30, 30, 60, 80));
  EXPECT_EQ(rects[1], QRect(40, 40, 60, 80));
  QPainter painter(&image);
  data->DrawFeedback(painter, QPoint(60, 70));
  painter.end();
  // Inverted grey: 127 on the outlines.
  EXPECT_EQ(image.pixel(30, 30), qRgb(127, 127, 127));
  // The last corner of the second rectangle: 40 + 60 - 1 = 99 and 40 + 80 - 1 = 119. Both inverted
  // pixels checked lie on one outline only; where the outlines cross, two inversions would give
  // 128 again.
  EXPECT_EQ(image.pixel(99, 119), qRgb(127, 127, 127));
  // Just inside the first outline and outside the second: the line is one pixel wide and the
  // interior stays as it was.
  EXPECT_EQ(image.pixel(31, 31), qRgb(128, 128, 128));
}

}  // namespace
