#pragma once
// The project frame's upper pane: one row per project image, shown as
// 80 x 80 thumbnails or as a table of nine columns, sharing one selection.
// The image commands act on its listed images; rows are renamed in place,
// sorted by a column, opened by a double-click and dragged to the views and
// out to other programs. The rows follow the document's view hints.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "app/document/Framework.h"

class CCommandRouter;
class CImageDragData;
class CImagesListModel;
class QAbstractItemModel;
class CZELDoc;
class CZELProjectImage;
class QAbstractItemView;
class QItemSelectionModel;
class QKeyEvent;
class QListView;
class QStackedWidget;
class QTreeView;

// Sorts rows by compare (below 0: the first goes before the second). A
// stable merge sort that stays inside the rows whatever compare answers,
// even when its answers are not consistent.
void MergeSortRows(std::vector<int>& rows, const std::function<int(int, int)>& compare);

class CImagesView : public QWidget, public CFrameworkView {
public:
  static constexpr int kThumbnailSize = 80;
  static constexpr int kSmallIconSize = 16;
  static constexpr int kColumnCount = 9;
  enum Column { kName, kType, kStatus, kCamera, kMaskStatus, kOrder, kSize, kFullPath, kGroup };
  static constexpr int kDetailsCommand = 40020;
  static constexpr int kThumbnailsCommand = 40021;

  // Joins document (when given), which fills the rows, and takes the image
  // commands on router (when given) for as long as it lives.
  CImagesView(QWidget* parent, CZELDoc* document, CCommandRouter* router);
  ~CImagesView() override;

  CZELDoc* GetZELDoc() const;
  void OnUpdate(CFrameworkView* sender, long hint, CFrameworkObject* object) override;

  // The images a command acts on: the selected rows that are not ghosted;
  // with no row selected at all, every row that is not ghosted. In row
  // order.
  std::vector<CZELProjectImage*> GetListedImages() const;
  // Leaves out the rejected images.
  void RemoveRejected(std::vector<CZELProjectImage*>& images) const;

  // 40020 details, 40021 thumbnails.
  void SetViewMode(int id);
  bool IsDetailsMode() const;

  // ---- sorting
  // A click on a column header: another column becomes the sort column
  // (direction kept); the sort column turns descending, then back to
  // project order.
  void OnColumnClick(int column);
  // kColumnCount: project order.
  int GetSortColumn() const { return sortColumn_; }
  bool IsAscending() const { return ascending_; }
  // Sorts the rows by the sort column and direction.
  void SortItems();
  // Below 0 when row a goes before row b, 0 for equal keys, by the sort
  // column and direction. Need not be consistent (the camera column's
  // elevation band is not transitive): the sort is safe under any answers.
  int CompareItems(int a, int b) const;

  // ---- rows
  int GetRowCount() const;
  CZELProjectImage* GetRowImage(int row) const;
  int FindRow(const CZELProjectImage* image) const;
  QString GetRowText(int row, int column) const;
  QString GetToolTip(int row) const;
  // The row's thumbnail as drawn (80 x 80 or 16 x 16).
  QImage GetThumbnail(int row, bool large = true) const;
  // How many thumbnails were drawn since the view was made.
  int GetThumbnailDrawCount() const { return thumbnailDraws_; }
  // The end of a name edit: a text renames the image (spaces become
  // underscores); none (cancelled) changes nothing. True when accepted.
  bool EndLabelEdit(int row, const std::optional<QString>& text);
  // The drag data of the row's image alone; none for a ghosted row.
  std::unique_ptr<CImageDragData> MakeDragData(int row) const;
  // Runs the drag of the row (copy and link allowed).
  void BeginDrag(int row, QWidget* source);
  // The Delete key, not repeated, posts 40207 to the main window. True
  // when the key was the Delete key.
  bool HandleDeleteKey(const QKeyEvent& event);

  QListView* GetThumbnailList() const { return list_; }
  QTreeView* GetDetailsTable() const { return tree_; }
  QItemSelectionModel* GetSelectionModel() const;
  QAbstractItemModel* GetListModel() const;

  // The row texts and thumbnails, as drawn for a project image.
  static QString ColumnTitle(int column);
  static QString RowText(const CZELProjectImage& image, int column);
  static QColor GroupColour(int clusterId);
  // size x size: the group colour framed in light grey, the image's
  // thumbnail (or a placeholder), a cross over a rejected image and a "?"
  // in the lower right corner of one without camera angles.
  static QImage DrawThumbnail(CZELProjectImage& image, int size);

private:
  void RegisterCommands();
  void ClearItems();
  // Appends rows for images, filled, in one insertion, and selects them
  // together when select is set; the first new row.
  int AddItems(const std::vector<CZELProjectImage*>& images, bool select);
  // The rows kept back while a project is opened join the list.
  void AddPendingRows();
  static std::array<QString, kColumnCount> RowTexts(const CZELProjectImage& image);
  // Both thumbnails of image as drawn now.
  void Thumbnails(CZELProjectImage& image, QImage& large, QImage& small);
  void UpdateItemText(int row);
  void UpdateThumbnail(int row, bool scrollIntoView);
  // Brings the row into view in both forms unless it shows there, if only in
  // part.
  void ScrollTo(int row);
  void ScrollToFirstRow();
  // The document is reading a project file.
  bool IsOpeningProject() const;
  // Both views repaint their rows.
  void InvalidateList();
  void SelectRow(int row, bool only);
  // 1 for each selected row.
  std::vector<char> SelectedRows() const;
  std::vector<CZELProjectImage*> ListImages() const;
  void UpdateSortIndicator();
  void AutoSizeColumns();
  void ShowContextMenu(QWidget* source, const QPoint& position);
  void OnDoubleClick(int row);
  bool IsIdle() const;
  bool HasModel() const;

  CImagesListModel* model_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QListView* list_ = nullptr;
  QTreeView* tree_ = nullptr;
  QPointer<CCommandRouter> router_;
  int sortColumn_ = kColumnCount;
  bool ascending_ = true;
  int thumbnailDraws_ = 0;
  std::vector<CZELProjectImage*> pendingRows_;
  // The listed images until the rows, the selection or an image change.
  mutable std::optional<std::vector<CZELProjectImage*>> listed_;
  // The blank photograph's thumbnails (large, small) by group colour,
  // rejected cross and camera angles known.
  using BlankKey = std::tuple<QRgb, bool, bool>;
  std::map<BlankKey, std::pair<QImage, QImage>> blankThumbnails_;
};
