// The image list: its rows model, the thumbnail and details views over it,
// the image commands, sorting, renaming, dragging and the view hints.

#include "views/ImagesView.h"

#include <QAbstractTableModel>
#include <QDrag>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>
#include <unordered_map>

#include "app/core/CommandRouter.h"
#include "app/core/DIBSectionDrawing.h"
#include "app/core/ProgramFont.h"
#include "app/core/WaitCursor.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/MaskFilesDialog.h"
#include "app/document/ZELDoc.h"
#include "app/frame/MainMenu.h"
#include "core/Trace.h"
#include "imaging/CDIBSection.h"
#include "views/ImageDragData.h"

// ---- the rows

class CImagesListModel : public QAbstractTableModel {
public:
  // One list line with everything needed to draw it. The texts and both thumbnails are copies
  // taken when the row was filled, so a change in the image shows after SetTexts or SetThumbnails
  // has run. The image pointer does not own: the document holds the item, and the row has to go
  // before the item does.
  struct Row {
    CZELProjectImage* image = nullptr;
    std::array<QString, CImagesView::kColumnCount> texts;
    QImage large;
    QImage small;
    // Made from the thumbnails when the row is first drawn in its look.
    mutable QIcon icon;
    // Both icons are mutable because data() is const and fills them on demand. A null icon means
    // "not made yet"; SetThumbnails sets them back to null when the pictures change.
    mutable QIcon ghostIcon;
  };

  // The view is the model's QObject parent and so owns it, and the reference to the view is used
  // for tool tips and renames.
  CImagesListModel(CImagesView& view) : QAbstractTableModel(&view), view_(view) {}

  // The list is flat: a valid parent has no children. Without this test the tree view would find
  // the whole list again under every row.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : CImagesView::kColumnCount;
  }

  // Answers from the cached row and not from the image, except for the ghosted state, which is
  // asked at each call. A repaint is therefore enough to show an image as ghosted or normal.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const bool ghosted = row.image != nullptr && row.image->IsGhosted();
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return row.texts[static_cast<std::size_t>(index.column())];
      case Qt::DecorationRole:
        // The picture belongs to the first column; the other columns of the details view show text
        // alone.
        if (index.column() != 0) return {};
        if (ghosted) {
          if (row.ghostIcon.isNull()) row.ghostIcon = MakeIcon(Ghosted(row.large), Ghosted(row.small));
          return row.ghostIcon;
        }
        // Pixmaps are made at the first draw, so rows that are never scrolled into view cost no
        // conversion.
        if (row.icon.isNull()) row.icon = MakeIcon(row.large, row.small);
        return row.icon;
      case Qt::ToolTipRole:
        return view_.GetToolTip(index.row());
      case Qt::ForegroundRole:
        if (ghosted) return QColor(Qt::gray);
        return {};
      default:
        return {};
    }
  }

  // A rename goes to the image through the view's EndLabelEdit. The cached text is not changed
  // here and dataChanged is not sent: the row shows the new name once UpdateItemText has run for
  // it.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0) return false;
    return view_.EndLabelEdit(index.row(), value.toString());
  }

  // A ghosted row can still be selected and renamed but not dragged; MakeDragData refuses it as
  // well.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) flags |= Qt::ItemIsEditable;
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (row.image != nullptr && !row.image->IsGhosted()) flags |= Qt::ItemIsDragEnabled;
    return flags;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return CImagesView::ColumnTitle(section);
    return {};
  }

  // The same two actions that BeginDrag offers when it runs the drag.
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::LinkAction; }

  Row& At(int row) { return rows_[static_cast<std::size_t>(row)]; }
  const Row& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  // The stale flag is left as it is. If it was set, the next Find builds the map again from
  // whatever rows are there by then.
  void Clear() {
    beginResetModel();
    rows_.clear();
    rowOf_.clear();
    endResetModel();
  }

  // Appends the rows, filled, in one insertion; the first new row.
  int Append(std::vector<Row> added) {
    const int first = rowCount();
    // An insertion of no rows would announce a last row before the first, which beginInsertRows
    // does not accept. The returned number is then one past the last row and names no row.
    if (added.empty()) return first;
    // Both ends are inclusive: two rows added to a list of three are announced as rows 3 to 4.
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (Row& row : added) {
      // The size before push_back is the number the new row gets. While the map is stale nothing
      // is entered, because Find will number all the rows again anyway.
      if (!rowOfStale_) rowOf_[row.image] = static_cast<int>(rows_.size());
      rows_.push_back(std::move(row));
    }
    endInsertRows();
    return first;
  }

  // The row must exist. With rows 0 to 4, removing row 4 leaves the numbers 0 to 3 right and just
  // erases one map entry; removing row 1 shifts rows 2 to 4, so the map is marked stale and made
  // again at the next Find.
  void Remove(int row) {
    beginRemoveRows({}, row, row);
    // The rows after it move up (a project is cleared from its last row).
    if (row + 1 == rowCount())
      rowOf_.erase(rows_.back().image);
    else
      rowOfStale_ = true;
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }

  // The row of image, or -1.
  int Find(const CZELProjectImage* image) const {
    // The rebuild takes one pass over the rows, however many removals or moves came before it, and
    // later lookups are hash lookups again.
    if (rowOfStale_) {
      rowOf_.clear();
      for (std::size_t r = 0; r < rows_.size(); ++r) rowOf_[rows_[r].image] = static_cast<int>(r);
      rowOfStale_ = false;
    }
    const auto found = rowOf_.find(image);
    return found == rowOf_.end() ? -1 : found->second;
  }

  // Replaces the texts of the whole row and announces all its columns, so both views repaint it.
  // The row must be in range; UpdateItemText checks that for its callers.
  void SetTexts(int row, const std::array<QString, CImagesView::kColumnCount>& texts) {
    At(row).texts = texts;
    Q_EMIT dataChanged(index(row, 0), index(row, CImagesView::kColumnCount - 1), {Qt::DisplayRole, Qt::EditRole});
  }

  void SetThumbnails(int row, QImage large, QImage small) {
    Row& r = At(row);
    r.large = std::move(large);
    r.small = std::move(small);
    // The icons were made from the old pictures. If they were kept, data() would go on returning
    // them, since it makes an icon just when there is none.
    r.icon = QIcon();
    r.ghostIcon = QIcon();
    Q_EMIT dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
  }

  // order[new row] = old row; the selection and the other persistent
  // indexes follow their rows.
  void Reorder(const std::vector<int>& order) {
    // The order must name every old row exactly once. This signal has to come before the
    // persistent indexes are read below, because the selection model turns its ranges into
    // persistent indexes when it receives it.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The inverse of order, needed because persistent indexes know their old row. With order {2,
    // 0, 1} the old row 2 becomes row 0, old 0 becomes 1 and old 1 becomes 2, so newRowOf is {1,
    // 2, 0}.
    std::vector<int> newRowOf(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) newRowOf[static_cast<std::size_t>(order[r])] = static_cast<int>(r);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex& index : from)
      to.push_back(this->index(newRowOf[static_cast<std::size_t>(index.row())], index.column()));
    changePersistentIndexList(from, to);
    std::vector<Row> reordered;
    reordered.reserve(rows_.size());
    // Rows are moved and not copied, which leaves the old entries hollow; an old row named twice
    // would arrive empty the second time.
    for (int old : order) reordered.push_back(std::move(rows_[static_cast<std::size_t>(old)]));
    rows_ = std::move(reordered);
    rowOfStale_ = true;
    // Also makes the view forget its kept list of images, so commands see them in the new order.
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

private:
  // One icon carries both sizes, so that the thumbnail view and the details view each find a
  // pixmap near their own icon size.
  static QIcon MakeIcon(const QImage& large, const QImage& small) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(large));
    icon.addPixmap(QPixmap::fromImage(small));
    return icon;
  }

  // The cut look: halfway to white.
  static QImage Ghosted(const QImage& image) {
    // RGB32 gives four bytes a pixel, which the QRgb access below relies on. The source keeps its
    // pixels: scanLine detaches the copy before it is written to.
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
      // Each channel moves half the way to 255, rounded down: 0 becomes 127, 200 becomes 227 and
      // 255 stays 255.
      for (int x = 0; x < out.width(); ++x)
        line[x] = qRgb((qRed(line[x]) + 255) / 2, (qGreen(line[x]) + 255) / 2, (qBlue(line[x]) + 255) / 2);
    }
    return out;
  }

  CImagesView& view_;
  std::vector<Row> rows_;
  // The row of each image, made again after rows were removed or moved.
  mutable std::unordered_map<const CZELProjectImage*, int> rowOf_;
  // While this is true, rowOf_ must not be read. Remove and Reorder set it and Find clears it.
  mutable bool rowOfStale_ = false;
};

namespace {

// The thumbnail and details views: the Delete key and the start of a drag
// go to the image list.
template <class Base>
class ImagesViewItemView : public Base {
public:
  explicit ImagesViewItemView(CImagesView& owner) : Base(&owner), owner_(owner) {}

protected:
  // The answer of HandleDeleteKey is not used: the base class gets the key too, so cursor keys,
  // type-ahead and the edit key work as in a plain view.
  void keyPressEvent(QKeyEvent* event) override {
    owner_.HandleDeleteKey(*event);
    Base::keyPressEvent(event);
  }
  // Replaces Qt's own drag, which would ask the model for mime data of the whole selection. Here
  // the current row alone is dragged, as a project image payload.
  void startDrag(Qt::DropActions) override {
    const QModelIndex index = this->currentIndex();
    if (index.isValid()) owner_.BeginDrag(index.row(), this);
  }

private:
  CImagesView& owner_;
};

// Indexed by cluster id, 0 to 13. GroupColour has the same count written into its range test, so
// the two must be changed together.
const QColor kImagesViewGroupColours[14] = {
    {0, 255, 0},   {64, 64, 128},  {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {0, 128, 128}, {128, 128, 0},
    {128, 0, 128}, {128, 255, 0},  {128, 0, 255}, {0, 128, 255}, {255, 128, 0}, {255, 0, 128}, {0, 255, 128},
};

// The position of a title is its column number, the same number that RowText switches on and
// CompareItems sorts by. A new column needs its entry here and in RowText at the same place.
const char* const kImagesViewColumnTitles[CImagesView::kColumnCount] = {
    "Name", "Type", "Status", "Camera", "Mask Status", "Order", "Size", "Full path", "Group no."};

// The picture shown while an image has no thumbnail: a blank photograph.
void ImagesViewPlaceholder(QImage& target) {
  // The target is taken to be square: the width alone sets all proportions.
  const int size = target.width();
  QPainter painter(&target);
  painter.fillRect(target.rect(), QColor(192, 192, 192));
  const int margin = std::max(1, size / 8);
  // For a size of 80 the margin is 10 and the card starts at (10, 18) with a width of 59 and a
  // height of 43. The extra tenth at the top and fifth of the height leave the card lying broad
  // like a photograph.
  const QRect card(margin, margin + size / 10, size - 2 * margin - 1, size - 2 * margin - size / 5 - 1);
  painter.setPen(QColor(128, 128, 128));
  painter.setBrush(Qt::white);
  painter.drawRect(card);
  // Below 32 pixels the hills would be a smudge, so the small picture has the empty card alone.
  if (size >= 32) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 160, 128));
    // The outline runs from the lower left corner over a peak at a third of the width, a dip at
    // the middle and a higher peak at three quarters, down to the lower right corner.
    const QPoint hills[] = {{card.left() + 1, card.bottom()},
                            {card.left() + card.width() / 3, card.top() + card.height() / 2},
                            {card.left() + card.width() / 2, card.top() + 2 * card.height() / 3},
                            {card.left() + 3 * card.width() / 4, card.top() + card.height() / 3},
                            {card.right(), card.bottom()}};
    painter.drawPolygon(hills, 5);
  }
}

}  // namespace

// The comparison answers below zero when its first row belongs before its second. It need not be a
// consistent order: CompareItems treats cameras within ten degrees as level, so a may equal b and
// b equal c while a differs from c. std::sort has undefined behaviour with such a comparison.
void MergeSortRows(std::vector<int>& rows, const std::function<int(int, int)>& compare) {
  // Bottom-up merge sort: every index read is inside the runs being
  // merged, whatever the comparison answers, and equal keys keep their
  // order.
  std::vector<int> buffer(rows.size());
  const std::size_t n = rows.size();
  // The runs double with each pass: five rows are merged with widths 1, 2 and 4. Zero rows or one
  // row never enter the loop.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t left = 0; left < n; left += 2 * width) {
      // Clamped to the end of the list, so the last run may be short or missing. With no right
      // run, middle equals right and the left run is copied over unchanged.
      const std::size_t middle = std::min(left + width, n);
      const std::size_t right = std::min(left + 2 * width, n);
      // The right run is asked first and wins when it is strictly smaller. On a tie the left row
      // is taken, which is what keeps equal rows in their order.
      std::size_t i = left, j = middle, k = left;
      while (i < middle && j < right) buffer[k++] = compare(rows[j], rows[i]) < 0 ? rows[j++] : rows[i++];
      while (i < middle) buffer[k++] = rows[i++];
      while (j < right) buffer[k++] = rows[j++];
    }
    // The merged pass becomes the source of the next one. Swapping after every pass also means
    // that the result ends up in rows, whether the number of passes is odd or even.
    rows.swap(buffer);
  }
}

// ---- the view

CImagesView::CImagesView(QWidget* parent, CZELDoc* document, CCommandRouter* router)
    : QWidget(parent), router_(router) {
  model_ = new CImagesListModel(*this);
  stack_ = new QStackedWidget(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);

  list_ = new ImagesViewItemView<QListView>(*this);
  list_->setModel(model_);
  list_->setViewMode(QListView::IconMode);
  list_->setIconSize(QSize(kThumbnailSize, kThumbnailSize));
  // The cell is larger than the icon to leave room for the name below it and a gap at the sides.
  list_->setGridSize(QSize(kThumbnailSize + 18, kThumbnailSize + 25));
  list_->setMovement(QListView::Static);
  list_->setFlow(QListView::LeftToRight);
  list_->setWrapping(true);
  list_->setResizeMode(QListView::Adjust);
  // The view measures one item and takes that size for all, so long lists are laid out quickly.
  // The fixed icon and grid size make this hold.
  list_->setUniformItemSizes(true);

  tree_ = new ImagesViewItemView<QTreeView>(*this);
  tree_->setModel(model_);
  tree_->setRootIsDecorated(false);
  tree_->setUniformRowHeights(true);
  tree_->setItemsExpandable(false);
  tree_->setAllColumnsShowFocus(true);
  tree_->setIconSize(QSize(kSmallIconSize, kSmallIconSize));
  // Clicks on the header come to OnColumnClick. Qt's own sorting stays off, and the model has no
  // sort of its own: sortColumn_ and ascending_ alone decide the order.
  tree_->header()->setSectionsClickable(true);
  tree_->header()->setSectionsMovable(true);
  tree_->header()->setStretchLastSection(false);
  connect(tree_->header(), &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });

  // One selection for both.
  auto* selection = new QItemSelectionModel(model_, this);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(tree_)}) {
    // setModel gave each view a selection model of its own, and setSelectionModel does not delete
    // the one it replaces. The old one is therefore remembered first and deleted after the change.
    QItemSelectionModel* own = view->selectionModel();
    view->setSelectionModel(selection);
    delete own;
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Double click is left out on purpose of the edit triggers, since it shows the image in the
    // workspace.
    view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // Has to come after setMovement above: a list view with static movement switches dragging off.
    view->setDragEnabled(true);
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& position) { ShowContextMenu(view, position); });
    connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
      if (index.isValid()) OnDoubleClick(index.row());
    });
  }
  // Drops the kept answer of GetListedImages whenever the rows, their order or the selection
  // change. Changed texts and thumbnails do not matter to it, and a change of the ghosted state is
  // met in OnUpdate.
  const auto forgetListed = [this] { listed_.reset(); };
  connect(selection, &QItemSelectionModel::selectionChanged, this, forgetListed);
  connect(model_, &QAbstractItemModel::rowsInserted, this, forgetListed);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, forgetListed);
  connect(model_, &QAbstractItemModel::modelReset, this, forgetListed);
  connect(model_, &QAbstractItemModel::layoutChanged, this, forgetListed);
  stack_->addWidget(list_);
  stack_->addWidget(tree_);
  stack_->setCurrentWidget(list_);

  RegisterCommands();
  UpdateSortIndicator();
  // Joining the document comes last, when the model and both views exist, because OnUpdate works
  // on all of them.
  if (document != nullptr) document->AddView(this);
}

CImagesView::~CImagesView() {
  // Leaves the document before the rows and views are destroyed, so that no hint reaches a half
  // destroyed view.
  if (CFrameworkDocument* document = GetDocument()) document->RemoveView(this);
}

// Null without a document and also for a document of another class, so callers have to test the
// result.
CZELDoc* CImagesView::GetZELDoc() const { return dynamic_cast<CZELDoc*>(GetDocument()); }

QAbstractItemModel* CImagesView::GetListModel() const { return model_; }

// Either view could be asked, as both share the one selection model set in the constructor.
QItemSelectionModel* CImagesView::GetSelectionModel() const { return tree_->selectionModel(); }

// False without a document. Rules that test this first may use the document afterwards without a
// test of their own.
bool CImagesView::IsIdle() const {
  const CZELDoc* doc = GetZELDoc();
  return doc != nullptr && doc->GetBusyState() == kBusyIdle;
}

bool CImagesView::HasModel() const {
  CZELDoc* doc = GetZELDoc();
  return doc != nullptr && doc->GetModel() != nullptr && doc->GetEngine().HasModel();
}

// ---- rows

int CImagesView::GetRowCount() const { return model_->rowCount(); }

// Null for a row out of range, so callers may pass an unchecked row such as the -1 of FindRow.
CZELProjectImage* CImagesView::GetRowImage(int row) const {
  return row >= 0 && row < GetRowCount() ? model_->At(row).image : nullptr;
}

int CImagesView::FindRow(const CZELProjectImage* image) const { return image ? model_->Find(image) : -1; }

// The text as it was last cached. The hint for recalculated cameras depends on this: it compares
// the old group text with the new one.
QString CImagesView::GetRowText(int row, int column) const {
  if (row < 0 || row >= GetRowCount() || column < 0 || column >= kColumnCount) return {};
  return model_->At(row).texts[static_cast<std::size_t>(column)];
}

QImage CImagesView::GetThumbnail(int row, bool large) const {
  if (row < 0 || row >= GetRowCount()) return {};
  return large ? model_->At(row).large : model_->At(row).small;
}

QString CImagesView::ColumnTitle(int column) {
  return column >= 0 && column < kColumnCount ? QString::fromLatin1(kImagesViewColumnTitles[column]) : QString();
}

// Reads the present state from the image and its engine, which must not be null. The results are
// cached in the rows, so a change there needs UpdateItemText to become visible.
QString CImagesView::RowText(const CZELProjectImage& image, int column) {
  const ZEL& engine = *image.GetEngine();
  const int index = image.GetImageIndex();
  switch (column) {
    case kName:
      return QString::fromStdString(image.GetDisplayName());
    case kType:
      if (image.IsUnused()) return QStringLiteral("synthetic");
      if (image.IsUsedForTexture() && image.IsUsedForGeometry()) return QStringLiteral("normal");
      return image.IsUsedForTexture() ? QStringLiteral("texture") : QStringLiteral("silhouette");
    case kStatus:
      // Tested before the rejected state, so a top view reads "aligning" even when it is rejected.
      if (engine.IsTopView(index)) return QStringLiteral("aligning");
      return engine.IsImageRejected(index) ? QStringLiteral("rejected") : QStringLiteral("included");
    case kCamera: {
      // Whole degrees are cut off and not rounded: 12.9 shows as 12 and -12.9 as -12. The last
      // number has two decimals.
      float elevation = 0, azimuth = 0;
      if (!image.GetCameraAngles(elevation, azimuth)) return QStringLiteral("unknown");
      return QStringLiteral("elevation %1 rotation %2 dist %3")
          .arg(static_cast<int>(elevation))
          .arg(static_cast<int>(azimuth))
          .arg(QString::number(image.GetNormalisedFocalLength(), 'f', 2));
    }
    case kMaskStatus:
      return engine.HasMask(index) ? QStringLiteral("mask created") : QStringLiteral("no mask");
    // Ranks count from zero and are shown from one: rank 0 with a priority of 1 gives "1 [user]",
    // and with a priority of 0 or less "1 [auto]".
    case kOrder:
      return QStringLiteral("%1 [%2]")
          .arg(image.GetProcessingRank() + 1)
          .arg(engine.GetImagePriority(index) > 0 ? QStringLiteral("user") : QStringLiteral("auto"));
    case kSize:
      // Widened before multiplying, so that large dimensions cannot overflow an int. One zero
      // dimension is enough for "unknown".
      if (static_cast<long long>(image.GetWidth()) * image.GetHeight() == 0) return QStringLiteral("unknown");
      return QStringLiteral("%1 by %2").arg(image.GetWidth()).arg(image.GetHeight());
    case kFullPath:
      return QString::fromStdString(image.GetFilePath().string());
    case kGroup: {
      // Negative ids mean no group; the others are shown from one, so id 0 reads "1".
      const int cluster = engine.GetImageClusterId(index);
      return cluster < 0 ? QStringLiteral("unknown") : QString::number(cluster + 1);
    }
    default:
      return {};
  }
}

// The full path comes first, then one line for each further column as "title: text". It uses the
// cached texts and so agrees with the row as it is shown.
QString CImagesView::GetToolTip(int row) const {
  if (row < 0 || row >= GetRowCount()) return {};
  QString tip = GetRowText(row, kFullPath);
  for (int column : {kType, kSize, kCamera, kMaskStatus, kStatus, kOrder})
    tip += QLatin1Char('\n') + ColumnTitle(column) + QStringLiteral(": ") + GetRowText(row, column);
  return tip;
}

QColor CImagesView::GroupColour(int clusterId) {
  // Groups without a colour of their own are white, as are images without a group. The group
  // number is still shown in its column.
  if (clusterId < 0 || clusterId >= 14) return QColor(255, 255, 255);
  return kImagesViewGroupColours[clusterId];
}

QImage CImagesView::DrawThumbnail(CZELProjectImage& image, int size) {
  // A new QImage holds undefined pixels. The outlined rectangle below reaches pixel size - 1 on
  // both axes with its one pixel pen, so the whole square gets painted.
  QImage target(size, size, QImage::Format_RGB32);
  {
    // This painter lives in its own block because a QImage takes one active painter at a time, and
    // the drawing after the block works on the same target.
    QPainter painter(&target);
    painter.setPen(QPen(QColor(224, 224, 224), 1));
    painter.setBrush(GroupColour(image.GetEngine()->GetImageClusterId(image.GetImageIndex())));
    painter.drawRect(QRect(0, 0, size - 1, size - 1));
  }
  if (!image.DrawThumbnail(target)) ImagesViewPlaceholder(target);
  QPainter painter(&target);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The crossing lines are combined per channel as red OR the inverted picture. On a grey of 192
  // this gives (255, 63, 63), on white pure red and on black white, so the cross stands out on
  // light and dark photographs alike.
  if (image.GetEngine()->IsImageRejected(image.GetImageIndex())) {
    // Red where the photograph is light, white where it is dark.
    painter.setCompositionMode(QPainter::RasterOp_SourceOrNotDestination);
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    painter.drawLine(0, 0, size, size);
    painter.drawLine(size, 0, 0, size);
    // Back to normal drawing, or the question mark below would be mixed with the picture in the
    // same way.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  float elevation = 0, azimuth = 0;
  // A question mark in the lower right corner marks an image without camera angles. It is drawn in
  // white first and then in red one pixel up and to the left, so that a white edge sets it off
  // from the photograph.
  if (!image.GetCameraAngles(elevation, azimuth)) {
    QFont font = ProgramFont(24);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
    painter.setPen(Qt::white);
    painter.drawText(QRect(size - 19, size - 19, 40, 40), flags, QStringLiteral("?"));
    painter.setPen(QColor(255, 0, 0));
    painter.drawText(QRect(size - 20, size - 20, 40, 40), flags, QStringLiteral("?"));
  }
  return target;
}

// Item views paint on their viewport, so it is the viewport that has to be updated.
void CImagesView::InvalidateList() {
  list_->viewport()->update();
  tree_->viewport()->update();
}

void CImagesView::ClearItems() {
  // Images held back while a project opens are dropped too. A call of AddPendingRows still waiting
  // in the event loop then finds nothing and adds no rows to the cleared list.
  pendingRows_.clear();
  model_->Clear();
}

// The rows are filled completely before they go into the model, so the views see one insertion and
// lay out once, however many images there are. Returns the first new row, or the row count when
// images is empty.
int CImagesView::AddItems(const std::vector<CZELProjectImage*>& images, bool select) {
  std::vector<CImagesListModel::Row> rows(images.size());
  for (std::size_t k = 0; k < images.size(); ++k) {
    CImagesListModel::Row& row = rows[k];
    row.image = images[k];
    row.texts = RowTexts(*row.image);
    Thumbnails(*row.image, row.large, row.small);
  }
  const int first = model_->Append(std::move(rows));
  if (select && !images.empty()) {
    // The end of the range is inclusive: four images added at row 10 select rows 10 to 13. One
    // range for the batch means one change of selection.
    const int last = first + static_cast<int>(images.size()) - 1;
    GetSelectionModel()->select(QItemSelection(model_->index(first, 0), model_->index(last, kColumnCount - 1)),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  return first;
}

void CImagesView::AddPendingRows() {
  if (pendingRows_.empty()) return;
  // The list is emptied before the rows are added, because the signals of the insertion and the
  // selection may lead back here; such a call returns at the test above.
  const std::vector<CZELProjectImage*> images = std::exchange(pendingRows_, {});
  AddItems(images, true);
}

std::array<QString, CImagesView::kColumnCount> CImagesView::RowTexts(const CZELProjectImage& image) {
  std::array<QString, kColumnCount> texts;
  for (int column = 0; column < kColumnCount; ++column) texts[static_cast<std::size_t>(column)] = RowText(image, column);
  return texts;
}

// Takes the texts of every column anew from the image. A row out of range is ignored.
void CImagesView::UpdateItemText(int row) {
  if (row < 0 || row >= GetRowCount()) return;
  model_->SetTexts(row, RowTexts(*model_->At(row).image));
}

void CImagesView::Thumbnails(CZELProjectImage& image, QImage& large, QImage& small) {
  // Counts requests for a pair of pictures, including those answered from the shared blank ones.
  ++thumbnailDraws_;
  // An image with no thumbnail of its own, and none to build (its
  // photograph is not the current one), shows the blank photograph: the
  // same drawing for every image of its group colour and marks, drawn once
  // and shared.
  const bool blank = !image.IsCurrent() && (image.ImageThumbnail().isNull() || image.MaskThumbnail().isNull());
  if (blank) {
    const ZEL& engine = *image.GetEngine();
    const int index = image.GetImageIndex();
    float elevation = 0, azimuth = 0;
    // The key holds the colour and not the cluster id, so all groups that GroupColour shows in
    // white share an entry. The other two parts decide whether the cross and the question mark are
    // drawn.
    const BlankKey key{GroupColour(engine.GetImageClusterId(index)).rgb(), engine.IsImageRejected(index),
                       image.GetCameraAngles(elevation, azimuth)};
    auto found = blankThumbnails_.find(key);
    if (found == blankThumbnails_.end())
      found = blankThumbnails_
                  .emplace(key, std::make_pair(DrawThumbnail(image, kThumbnailSize), DrawThumbnail(image, kSmallIconSize)))
                  .first;
    // QImage shares its pixels between copies, so the rows with a blank picture cost little
    // memory.
    large = found->second.first;
    small = found->second.second;
    return;
  }
  // The large one first: the item builds its thumbnail at the first size
  // asked for.
  large = DrawThumbnail(image, kThumbnailSize);
  small = DrawThumbnail(image, kSmallIconSize);
}

// Draws both sizes again and gives them to the model, which drops the old icons. The texts are not
// touched; UpdateItemText is the other half of a full update.
void CImagesView::UpdateThumbnail(int row, bool scrollIntoView) {
  if (row < 0 || row >= GetRowCount()) return;
  QImage large, small;
  Thumbnails(*model_->At(row).image, large, small);
  model_->SetThumbnails(row, std::move(large), std::move(small));
  if (scrollIntoView) ScrollTo(row);
}

// Both views are handled, the hidden one included, since they show the same rows.
void CImagesView::ScrollTo(int row) {
  const QModelIndex index = model_->index(row, 0);
  // A row that shows in part is in view already.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(tree_)})
    if (!view->viewport()->rect().intersects(view->visualRect(index))) view->scrollTo(index);
}

bool CImagesView::IsOpeningProject() const {
  const CZELDoc* doc = GetZELDoc();
  return doc != nullptr && doc->IsOpeningProject();
}

void CImagesView::ScrollToFirstRow() {
  list_->scrollToTop();
  tree_->scrollToTop();
}

void CImagesView::SelectRow(int row, bool only) {
  // FindRow answers -1 for an image that is not listed. Returning before the clearing below means
  // that such a call leaves the selection as it was.
  if (row < 0) return;
  QItemSelectionModel* selection = GetSelectionModel();
  if (only) selection->clearSelection();
  // Naming the first column is enough, as the Rows flag extends the selection to the whole row.
  selection->select(model_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// One flag for each row, not a list of rows. Readers get the rows in list order whatever order
// they were selected in, and overlapping ranges count once: ranges 1-2 and 2-3 in five rows give
// 0, 1, 1, 1, 0.
std::vector<char> CImagesView::SelectedRows() const {
  const int count = GetRowCount();
  std::vector<char> selected(static_cast<std::size_t>(count), 0);
  for (const QItemSelectionRange& range : GetSelectionModel()->selection())
    for (int row = std::max(range.top(), 0); row <= std::min(range.bottom(), count - 1); ++row)
      selected[static_cast<std::size_t>(row)] = 1;
  return selected;
}

// ---- hints

void CImagesView::OnUpdate(CFrameworkView*, long hint, CFrameworkObject* object) {
  // Null when the hint carries no object or one of another class; the cases that need an image
  // test for it.
  CZELProjectImage* item = dynamic_cast<CZELProjectImage*>(object);
  // An image that changed may have been ghosted or brought back.
  listed_.reset();
  // The rows of a project being opened are kept back and join the list in
  // one batch, selected together, before the next hint of any other kind
  // (the open always sends more) or, failing that, once the event loop
  // runs. They fill the list from its first row, which stays in view.
  if (hint == kHintImageAdded && item != nullptr && IsOpeningProject()) {
    pendingRows_.push_back(item);
    // The first image held back posts the call and the others travel with it. With this view as
    // the context, Qt drops the call if the view is destroyed before it runs.
    if (pendingRows_.size() == 1) QMetaObject::invokeMethod(this, [this] { AddPendingRows(); }, Qt::QueuedConnection);
    return;
  }
  // Has to come before the switch: a hint about an image still held back would find no row for it
  // and be lost.
  AddPendingRows();
  switch (hint) {
    case kHintFullRefresh: {
      // The list made anew starts at its first row.
      ClearItems();
      // Without a document the list stays empty.
      if (const CZELDoc* doc = GetZELDoc()) {
        std::vector<CZELProjectImage*> images;
        images.reserve(doc->GetImageItems().size());
        for (const auto& image : doc->GetImageItems()) images.push_back(image.get());
        AddItems(images, false);
      }
      ScrollToFirstRow();
      break;
    }
    case kHintProjectCleared:
      ClearItems();
      break;
    case kHintImageAdded:
      // An image added to the project is brought into view and selected.
      if (item != nullptr) {
        // The new row goes to the end of the list, whatever the sort column is. It is then added
        // to the selection, and rows selected before stay selected.
        const int row = AddItems({item}, false);
        ScrollTo(row);
        SelectRow(row, false);
      }
      break;
    case kHintImageRemoving:
      // The row goes while the document is still announcing the removal, because rows keep a plain
      // pointer to the image. An image not listed is ignored.
      if (const int row = FindRow(item); item != nullptr && row >= 0) model_->Remove(row);
      break;
    case kHintCurrentImage:
    case kHintImageItemChanged:
      if (const int row = FindRow(item); item != nullptr && row >= 0) {
        UpdateItemText(row);
        // No scrolling while a project opens, or the list would run along with each image that
        // changes.
        UpdateThumbnail(row, !IsOpeningProject());
      }
      break;
    case kHintShowForMasking:
    case kHintShowInAlignment:
    case kHintViewFromImage:
      if (item != nullptr) {
        // Cleared here although SelectRow clears as well: for an image without a row SelectRow
        // does nothing, and this way no other image is left selected in its place.
        GetSelectionModel()->clearSelection();
        SelectRow(FindRow(item), true);
      }
      break;
    case kHintCamerasMoved:
      // The texts are taken anew just for the images that are top views; the other rows stay as
      // they are.
      for (int row = 0; row < GetRowCount(); ++row) {
        const CZELProjectImage& image = *model_->At(row).image;
        if (image.GetEngine()->IsTopView(image.GetImageIndex())) UpdateItemText(row);
      }
      break;
    case kHintSettingsChanged:
      for (int row = 0; row < GetRowCount(); ++row) UpdateThumbnail(row, true);
      break;
    case kHintCamerasRecalculated: {
      ::Trace("updating clusters...");
      bool changed = false;
      for (int row = 0; row < GetRowCount(); ++row) {
        // Read before UpdateItemText overwrites it. Drawing a thumbnail is dear compared with the
        // texts, and the group shows in its background colour, so pictures are redrawn just for
        // rows whose group text changed.
        const QString before = GetRowText(row, kGroup);
        UpdateItemText(row);
        if (GetRowText(row, kGroup) != before) {
          UpdateThumbnail(row, false);
          changed = true;
        }
      }
      if (changed) InvalidateList();
      ::Trace("done!");
      break;
    }
    default:
      break;
  }
}

// ---- listed images

std::vector<CZELProjectImage*> CImagesView::GetListedImages() const {
  // Asked by every image command's rule at each enabling pass: kept until
  // the rows, the selection or an image change.
  if (!listed_) listed_ = ListImages();
  // Returns a copy, so that a command can strike out images with RemoveRejected without changing
  // the kept list.
  return *listed_;
}

// The images a command acts on, in list order, so front() is the topmost one. Ghosted images are
// left out but counted, which the test for an empty selection needs.
std::vector<CZELProjectImage*> CImagesView::ListImages() const {
  const std::vector<char> selected = SelectedRows();
  std::vector<CZELProjectImage*> images;
  int ghosted = 0;
  for (int row = 0; row < GetRowCount(); ++row) {
    if (!selected[static_cast<std::size_t>(row)]) continue;
    CZELProjectImage* image = GetRowImage(row);
    if (image == nullptr) continue;
    if (image->IsGhosted())
      ++ghosted;
    else
      images.push_back(image);
  }
  // With nothing selected a command means the whole list: six rows with one ghosted give five
  // images. When the selection consists of ghosted images alone, the count keeps this from
  // happening and the result is empty, so the command does not spread to images the user did not
  // pick.
  if (images.empty() && ghosted == 0)
    for (int row = 0; row < GetRowCount(); ++row)
      if (CZELProjectImage* image = GetRowImage(row); image != nullptr && !image->IsGhosted()) images.push_back(image);
  return images;
}

// Works in place and keeps the order of the remaining images. The list may be empty afterwards.
void CImagesView::RemoveRejected(std::vector<CZELProjectImage*>& images) const {
  std::erase_if(images, [](const CZELProjectImage* image) {
    return image->GetEngine()->IsImageRejected(image->GetImageIndex());
  });
}

// ---- modes

bool CImagesView::IsDetailsMode() const { return stack_->currentWidget() == tree_; }

// The widget shown in the stack is the mode; no other state has to be kept in step. The selection
// survives the change because both views share it. Other ids are ignored.
void CImagesView::SetViewMode(int id) {
  if (id == kDetailsCommand) {
    stack_->setCurrentWidget(tree_);
    AutoSizeColumns();
  } else if (id == kThumbnailsCommand && IsDetailsMode()) {
    stack_->setCurrentWidget(list_);
    list_->doItemsLayout();
  }
}

void CImagesView::AutoSizeColumns() {
  const QFontMetrics metrics(tree_->header()->font());
  for (int column = 0; column < kColumnCount; ++column) {
    const int header = metrics.horizontalAdvance(ColumnTitle(column)) + 40;
    // Read before resizeColumnToContents, which overwrites the width. The widest of the three
    // wins, so a column never gets narrower here: a width of 120 with a header need of 100 and
    // contents of 90 stays 120.
    const int current = tree_->columnWidth(column);
    tree_->resizeColumnToContents(column);
    const int contents = tree_->columnWidth(column);
    tree_->setColumnWidth(column, std::max({current, header, contents}));
  }
}

// ---- sorting

void CImagesView::OnColumnClick(int column) {
  if (column < 0 || column >= kColumnCount) return;
  ::Trace("sort column before %d", sortColumn_);
  // Clicks on the same column go from ascending to descending to no sorting. A click on a
  // different column changes the column and keeps the direction.
  if (column != sortColumn_) {
    sortColumn_ = column;
  } else if (ascending_) {
    ascending_ = false;
  } else {
    ::Trace("switching to NO SORT");
    // The column count, one past the last column, stands for "not sorted"; CompareItems, SortItems
    // and UpdateSortIndicator test for it.
    sortColumn_ = kColumnCount;
    ascending_ = true;
  }
  // The ranks have to be brought up to date first, as the comparison for this column reads them
  // from the images.
  if (sortColumn_ == kOrder)
    if (CZELDoc* doc = GetZELDoc()) doc->UpdateImageOrder();
  UpdateSortIndicator();
  SortItems();
  // The repaint covers both views, as the order is shared by them.
  InvalidateList();
  ::Trace("sort column after %d", sortColumn_);
}

void CImagesView::UpdateSortIndicator() {
  QHeaderView* header = tree_->header();
  if (sortColumn_ >= kColumnCount) {
    header->setSortIndicatorShown(false);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    return;
  }
  header->setSortIndicatorShown(true);
  header->setSortIndicator(sortColumn_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Below zero when row a belongs before row b. Rows are numbers in the model as it stands, so the
// model must not be reordered until the sort has finished.
int CImagesView::CompareItems(int a, int b) const {
  const CZELProjectImage& ia = *model_->At(a).image;
  const CZELProjectImage& ib = *model_->At(b).image;
  const auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (sortColumn_ >= kColumnCount) return order(ia.GetImageIndex(), ib.GetImageIndex());
  int result = 0;
  bool compared = false;
  // The angles count when both cameras are solved. If one is not, the rows fall through to the
  // comparison of the texts below.
  if (sortColumn_ == kCamera && ia.GetEngine()->IsCameraSolved(ia.GetImageIndex()) &&
      ib.GetEngine()->IsCameraSolved(ib.GetImageIndex())) {
    float ea = 0, aa = 0, eb = 0, ab = 0;
    // With elevations 50 and 30 the first row comes first, as they lie 20 apart. With 35 and 30
    // the azimuth decides: 90 comes before 10.
    if (ia.GetCameraAngles(ea, aa) && ib.GetCameraAngles(eb, ab)) {
      // Higher cameras first; within ten degrees of elevation the larger
      // azimuth first.
      result = std::fabs(ea - eb) >= 10.0f ? order(eb, ea) : order(ab, aa);
      compared = true;
    }
  } else if (sortColumn_ == kOrder) {
    result = order(ia.GetProcessingRank(), ib.GetProcessingRank());
    compared = true;
  }
  if (!compared) {
    // Compared byte by byte, so upper case sorts before lower case and "10 by 20" before "9 by
    // 20". The byte arrays need names because the string views point into them.
    const QByteArray ta = model_->At(a).texts[static_cast<std::size_t>(sortColumn_)].toUtf8();
    const QByteArray tb = model_->At(b).texts[static_cast<std::size_t>(sortColumn_)].toUtf8();
    result = order(std::string_view(ta.constData(), static_cast<std::size_t>(ta.size())),
                   std::string_view(tb.constData(), static_cast<std::size_t>(tb.size())));
  }
  // Turning the sign and not the list leaves ties at zero, so equal rows stand in project order in
  // both directions.
  return ascending_ ? result : -result;
}

void CImagesView::SortItems() {
  std::vector<int> rows(static_cast<std::size_t>(GetRowCount()));
  // Rows are sorted as numbers while the model stays untouched; Reorder then applies the result in
  // one step and takes the selection along.
  std::iota(rows.begin(), rows.end(), 0);
  // From project order, so that equal keys always stand in it.
  MergeSortRows(rows, [this](int a, int b) {
    const int ia = model_->At(a).image->GetImageIndex(), ib = model_->At(b).image->GetImageIndex();
    return ia < ib ? -1 : (ib < ia ? 1 : 0);
  });
  // The second sort is stable and so builds on the project order made above. Without a sort column
  // that order is already the result.
  if (sortColumn_ < kColumnCount) MergeSortRows(rows, [this](int a, int b) { return CompareItems(a, b); });
  model_->Reorder(rows);
}

// ---- edits, drags, keys

bool CImagesView::EndLabelEdit(int row, const std::optional<QString>& text) {
  CZELProjectImage* image = GetRowImage(row);
  if (image == nullptr || !text) return false;
  image->SetDisplayName(text->toStdString());
  return true;
}

// Null for a row out of range, without a document or for a ghosted image. These tests also meet
// the demand of CImageDragData that no image is null.
std::unique_ptr<CImageDragData> CImagesView::MakeDragData(int row) const {
  const CZELProjectImage* image = GetRowImage(row);
  const CZELDoc* doc = GetZELDoc();
  if (image == nullptr || doc == nullptr || image->IsGhosted()) return nullptr;
  return std::make_unique<CImageDragData>(*doc, std::vector<const CZELProjectImage*>{image});
}

void CImagesView::BeginDrag(int row, QWidget* source) {
  const std::unique_ptr<CImageDragData> data = MakeDragData(row);
  if (!data) return;
  // The frame refuses this process's payload, so it does not add the
  // dragged photograph again.
  auto* drag = new QDrag(source);
  // The drag takes ownership of the mime data, which is complete in itself: it does not refer back
  // to the drag data object.
  drag->setMimeData(data->MakeMimeData());
  const QImage thumbnail = GetThumbnail(row, true);
  if (!thumbnail.isNull()) drag->setPixmap(QPixmap::fromImage(thumbnail));
  // Runs until the drop or its cancelling. Link is the proposed action and copy the alternative,
  // in line with what CImageDropSupport::DropActionFor answers.
  drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::LinkAction);
}

bool CImagesView::HandleDeleteKey(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Delete) return false;
  // Posts the delete command that RegisterCommands sets up, with its question to the user. A key
  // held down posts it once; the repeats are taken as handled but post nothing.
  if (!event.isAutoRepeat() && router_) router_->Post(40207);
  return true;
}

void CImagesView::OnDoubleClick(int row) {
  CZELDoc* doc = GetZELDoc();
  if (CZELProjectImage* image = GetRowImage(row); doc != nullptr && image != nullptr)
    doc->ShowImageInWorkspace(image, 0);
}

void CImagesView::ShowContextMenu(QWidget* source, const QPoint& position) {
  if (!router_) return;
  const std::vector<MenuNode>& menus = MenuResource(101);
  // The menu wanted is the fifth of the resource, so fewer than five entries mean no menu.
  if (menus.size() < 5) return;
  QWidget* owner = CZELApp::GetMainWindow() != nullptr ? CZELApp::GetMainWindow() : this;
  std::unique_ptr<QMenu> menu(BuildPopupMenu(menus[4], *router_, owner));
  QWidget* area = source;
  // An item view reports the position in the coordinates of its viewport. Mapping from the view
  // itself would shift the menu, for example by the height of the header.
  if (auto* view = qobject_cast<QAbstractItemView*>(source)) area = view->viewport();
  menu->exec(area->mapToGlobal(position));
}

// ---- commands

void CImagesView::RegisterCommands() {
  // Without a router there are no commands, and the list still works for display and selection.
  if (!router_) return;
  CCommandRouter& router = *router_;
  using Images = std::vector<CZELProjectImage*>;
  const auto engineOf = [](const CZELProjectImage* image) -> const ZEL& { return *image->GetEngine(); };
  const auto rejected = [engineOf](const CZELProjectImage* image) {
    return engineOf(image).IsImageRejected(image->GetImageIndex());
  };
  const auto any = [](const Images& images, auto predicate) {
    return std::any_of(images.begin(), images.end(), predicate);
  };
  // Registers id with its action on the listed images (run only when some
  // are listed) and its rule.
  const auto on = [this, &router](int id, std::function<void(CZELDoc&, Images)> action,
                                  std::function<bool(const Images&)> rule) {
    router.On(
        CommandLevel::Frame, id,
        [this, action] {
          // The document and the images are looked up when the command runs, not when it is
          // registered. The test for an empty list is what allows the actions below to use front()
          // without a test.
          CZELDoc* doc = GetZELDoc();
          Images images = GetListedImages();
          if (doc != nullptr && !images.empty()) action(*doc, std::move(images));
        },
        [this, rule](CCmdUI& ui) { ui.Enable(GetZELDoc() != nullptr && rule(GetListedImages())); }, this);
  };
  // Wraps a test with the conditions most commands share: the document is idle and at least one
  // image is listed.
  const auto idleWith = [this](std::function<bool(const Images&)> test) {
    return [this, test](const Images& images) { return IsIdle() && !images.empty() && test(images); };
  };
  // Adds no condition of its own; together with idleWith it means "some image is listed".
  const auto listed = [](const Images&) { return true; };
  const auto one = [](const Images& images) { return images.size() == 1; };
  const auto notRejected = [any, rejected](const Images& images) {
    return any(images, [rejected](const CZELProjectImage* i) { return !rejected(i); });
  };
  const auto userPriority = [any, engineOf](const Images& images) {
    return any(images, [engineOf](const CZELProjectImage* i) { return engineOf(i).GetImagePriority(i->GetImageIndex()) > 0; });
  };

  // One image that is not rejected is enough to enable the command, so the list may be mixed and
  // the rejected ones are taken out before the wizard gets it.
  on(40200, [this](CZELDoc& doc, Images images) {
       RemoveRejected(images);
       doc.RunMaskWizard(images);
     }, idleWith(notRejected));
  // Enabled when some listed image is not rejected and has a mask. The rejected ones are taken out
  // before the question is asked.
  on(40201, [this](CZELDoc& doc, Images images) {
       RemoveRejected(images);
       if (AskYesNo(33001, 30007)) doc.UnmaskImages(images);
     }, idleWith([any, rejected, engineOf](const Images& images) {
       return any(images, [rejected, engineOf](const CZELProjectImage* i) {
         return !rejected(i) && engineOf(i).HasMask(i->GetImageIndex());
       });
     }));
  // Enabled while there is still something to reject; the next command is its counterpart and
  // needs a rejected image.
  on(40202, [](CZELDoc& doc, Images images) { doc.SetImagesRejected(images, true, true); }, idleWith(notRejected));
  on(40203, [](CZELDoc& doc, Images images) { doc.SetImagesRejected(images, false, true); },
     idleWith([any, rejected](const Images& images) { return any(images, rejected); }));
  on(40204, [](CZELDoc& doc, Images images) { doc.SetImageUse(images, true, false); },
     idleWith([any](const Images& images) {
       return any(images, [](const CZELProjectImage* i) { return i->IsUsedForTexture(); });
     }));
  on(40205, [](CZELDoc& doc, Images images) { doc.SetImageUse(images, false, true); },
     idleWith([any](const Images& images) {
       return any(images, [](const CZELProjectImage* i) { return i->IsUsedForGeometry(); });
     }));
  // Enabled while some listed image lacks one of the two uses, so it is off when all of them have
  // both.
  on(40206, [](CZELDoc& doc, Images images) { doc.SetImageUse(images, true, true); },
     idleWith([any](const Images& images) {
       return any(images, [](const CZELProjectImage* i) { return !(i->IsUsedForTexture() && i->IsUsedForGeometry()); });
     }));
  // The idle state is tested again when the command runs, since it may have changed after the rule
  // was last asked.
  on(40207, [this](CZELDoc& doc, Images images) {
       if (IsIdle() && AskYesNo(33002, 30016)) doc.DeleteImages(images);
     }, idleWith(listed));
  on(40208, [this](CZELDoc& doc, Images images) {
       RemoveRejected(images);
       if (HasModel()) doc.CleanMasks(images);
     }, [this, idleWith, notRejected](const Images& images) { return HasModel() && idleWith(notRejected)(images); });
  // The flag chooses the rule: steps 2 and -2 work on any listed images, while 1, -1 and 0 need at
  // least one image with a user priority above zero.
  const struct {
    int id;
    int step;
    bool needsUserPriority;
  } priorities[] = {{40209, 2, false}, {40210, 1, true}, {40211, -1, true}, {40212, -2, false}, {40213, 0, true}};
  for (const auto& p : priorities)
    on(p.id, [this, step = p.step](CZELDoc& doc, Images images) {
         if (!IsIdle()) return;
         doc.ChangeImagePriority(step, images);
         // A changed priority can change the place of an image in the list, so the rows are sorted
         // again by the present column.
         SortItems();
       }, p.needsUserPriority ? idleWith(userPriority) : idleWith(listed));
  // Depends on a single listed image and not on the idle state, so it stays available while the
  // document is busy.
  on(40220, [](CZELDoc& doc, Images images) { doc.ShowImageInWorkspace(images.front(), 40041); }, one);
  on(40044, [](CZELDoc& doc, Images images) { doc.ShowImageInWorkspace(images.front(), 40042); }, one);
  on(40223, [](CZELDoc& doc, Images images) {
       CWaitCursor wait;
       CDIBSection dib;
       // The clipboard keeps its contents when the document cannot deliver the picture.
       if (doc.GetImageAsDIB(images.front(), dib)) CopyToClipboard(dib);
     }, one);
  // The image has to be used for texture, must not be rejected and needs a solved camera.
  const auto droppable = [rejected, engineOf](const CZELProjectImage* i) {
    return i->IsUsedForTexture() && !rejected(i) && engineOf(i).IsCameraSolved(i->GetImageIndex());
  };
  on(41248, [droppable](CZELDoc& doc, Images images) {
       // Tested again because the wrapper guarantees no more than a list that is not empty.
       if (!droppable(images.front())) return;
       CWaitCursor wait;
       doc.DropView(images.front());
     }, [this, droppable](const Images& images) {
       return IsIdle() && HasModel() && images.size() == 1 && droppable(images.front());
     });
  // Needs a model and some listed image but, unlike its neighbours, not an idle document.
  on(40109, [](CZELDoc& doc, Images images) { doc.RunAlignWizard(images); },
     [this](const Images& images) { return !images.empty() && HasModel(); });
  on(40221, [](CZELDoc&, Images images) {
       CMaskFilesDialog dialog(CZELApp::GetMainWindow());
       dialog.SaveMasks(images);
     }, idleWith(listed));
  on(40222, [](CZELDoc&, Images images) {
       CMaskFilesDialog dialog(CZELApp::GetMainWindow());
       dialog.LoadMasks(images);
     }, idleWith(listed));
  // Registered directly and not through the helper above, since its rule asks for images in the
  // document and not for listed ones. IsIdle is false without a document, which lets the rule use
  // the document after it.
  router.On(
      CommandLevel::Frame, 40107,
      [this] {
        CZELDoc* doc = GetZELDoc();
        if (doc == nullptr) return;
        // The load an open posts brings in what the open did not load, and
        // asks nothing of its own; the question is the user's.
        const bool afterOpen = doc->TakeOpenThumbnailLoad();
        const Images images = GetListedImages();
        if (!IsIdle() || images.empty()) return;
        // The list follows the loading image by image and is then left
        // where it was.
        const int listAt = list_->verticalScrollBar()->value();
        const int tableAt = tree_->verticalScrollBar()->value();
        // The missing thumbnails are loaded first. If there were none and the user gave the
        // command, the question is whether to load all of them again; after an open the question
        // is skipped.
        if (doc->LoadMissingThumbnails(images, afterOpen) == 0 && !afterOpen && AskYesNo(33010, 30004))
          doc->LoadThumbnails(images);
        list_->verticalScrollBar()->setValue(listAt);
        tree_->verticalScrollBar()->setValue(tableAt);
      },
      [this](CCmdUI& ui) { ui.Enable(IsIdle() && !GetZELDoc()->GetImageItems().empty()); }, this);
  // Counts the flags, so a row is counted once even when it lies in several selection ranges.
  const auto selectedRows = [this] {
    const std::vector<char> rows = SelectedRows();
    return static_cast<int>(std::count(rows.begin(), rows.end(), 1));
  };
  // Selecting in the tree view selects in the thumbnail view too, through the shared selection.
  // The command is off when all rows are selected and also for an empty list, as 0 is not below 0.
  router.On(
      CommandLevel::Frame, 40011, [this] { tree_->selectAll(); },
      [this, selectedRows](CCmdUI& ui) { ui.Enable(selectedRows() < GetRowCount()); }, this);
  router.On(
      CommandLevel::Frame, 40012, [this] { GetSelectionModel()->clearSelection(); },
      [selectedRows](CCmdUI& ui) { ui.Enable(selectedRows() > 0); }, this);
  // This command and the next are always enabled, and exactly one of them is checked because both
  // ask IsDetailsMode.
  router.On(
      CommandLevel::Frame, kDetailsCommand, [this] { SetViewMode(kDetailsCommand); },
      [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetCheck(IsDetailsMode());
      },
      this);
  router.On(
      CommandLevel::Frame, kThumbnailsCommand, [this] { SetViewMode(kThumbnailsCommand); },
      [this](CCmdUI& ui) {
        ui.Enable(true);
        ui.SetCheck(!IsDetailsMode());
      },
      this);
}
