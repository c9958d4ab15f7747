// The welcome dialog.

#include "app/dialogs/WelcomeDialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <string>
#include <system_error>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/document/ZELDoc.h"
#include "core/Trace.h"

namespace fs = std::filesystem;

namespace {

// Runs the first-run dialog: two stacked pages of buttons inside a local event loop, which lets
// the dialog hide during long work and come back without ending. Loading the example photographs
// moves from the first page to the second, where the build command can be sent; opening the
// finished example ends the dialog at once. Every ending passes through done(), which records the
// result and quits the loop, after which DoModal stores the check box and returns that result. The
// steps work on the document given by the owner, or else on the active one.
constexpr int kExamplePhotographs = 17;

// The number is padded to five digits: 1 gives doll_00001.jpg and 17 gives doll_00017.jpg.
std::string PhotographName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "doll_%05d.jpg", number);
  return name;
}

QLabel* Text(const char* id, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(id);
  label->setWordWrap(true);
  return label;
}

QPushButton* Button(const char* id, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(id);
  // A dialog's buttons are auto-default otherwise and would take over the Enter key with the
  // focus; here ShowPage alone picks the default button.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// Cuts the strip into square pixmaps from left to right. The list is empty when the picture can't
// be loaded, so callers must check its size before indexing.
QList<QPixmap> WelcomeFallbackImages() {
  QImage strip(QStringLiteral(":/pictures/tool-strip.png"));
  QList<QPixmap> images;
  if (strip.isNull()) return images;
  // This format holds one 32-bit QRgb per pixel, which the cast of the scan line below relies on,
  // and it has the alpha channel that the cleared pixels need.
  strip = strip.convertToFormat(QImage::Format_ARGB32);
  const QRgb transparent = qRgb(192, 192, 192);
  for (int y = 0; y < strip.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    // The masks leave alpha out of the comparison, so a pixel matches by colour alone; writing 0
    // makes it fully transparent.
    for (int x = 0; x < strip.width(); ++x)
      if ((line[x] & 0xFFFFFFu) == (transparent & 0xFFFFFFu)) line[x] = 0;
  }
  constexpr int cell = 16;
  // Only whole cells are taken: a strip 40 pixels wide gives cells at 0 and 16, and the last 8
  // pixels are dropped.
  for (int x = 0; x + cell <= strip.width(); x += cell) images.append(QPixmap::fromImage(strip.copy(x, 0, cell, cell)));
  return images;
}

fs::path CWelcomeDialog::DefaultExampleFolder() {
  return fs::path(GetProgramFolder()) / LoadString(57672) / "Doll";
}

CWelcomeDialog::CWelcomeDialog(QWidget* parent, fs::path exampleFolder)
    : QDialog(parent), folder_(std::move(exampleFolder)) {
  const QString app = QString::fromStdString(LoadString(57344));
  setWindowTitle(QStringLiteral("Welcome to ") + app);
  auto* layout = new QHBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setObjectName("picture");
  picture->setPixmap(QPixmap(QStringLiteral(":/pictures/welcome.png")));
  picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  layout->addWidget(picture);

  auto* column = new QVBoxLayout;
  layout->addLayout(column, 1);
  auto* group = new QGroupBox(app, this);
  column->addWidget(group);
  auto* rows = new QVBoxLayout(group);
  auto* guideRow = new QGridLayout;
  rows->addLayout(guideRow);
  QPushButton* guide = Button("40015", QStringLiteral("Display the &Quick Start Guide"), group);
  guideRow->addWidget(guide, 0, 0, Qt::AlignTop);
  guideRow->addWidget(Text("guide", QStringLiteral("This one page step-by-step guide tells you how to take photographs "
                                                   "of your own object and build the 3D model."),
                           group),
                      0, 1);
  guideRow->setColumnStretch(1, 1);

  pages_ = new QStackedWidget(group);
  rows->addWidget(pages_);
  // The first page.
  auto* first = new QWidget(pages_);
  auto* firstRows = new QGridLayout(first);
  firstRows->setContentsMargins(0, 0, 0, 0);
  load_ = Button("1099", QStringLiteral("Load the &images and build the example project"), first);
  firstRows->addWidget(load_, 0, 0, Qt::AlignTop);
  firstRows->addWidget(Text("1102", QStringLiteral("This will show you how to create a fully textured 3D model from "
                                                   "our example photographs. Click the button to load the photos into "
                                                   "a new project."),
                            first),
                       0, 1);
  QPushButton* open = Button("1", QStringLiteral("&Open the completed example project"), first);
  firstRows->addWidget(open, 1, 0, Qt::AlignTop);
  firstRows->addWidget(Text("1106", QStringLiteral("See a 3D model created with ") + app +
                                        QStringLiteral(" and then try out various features yourself."),
                            first),
                       1, 1);
  QPushButton* cancel = Button("2", QStringLiteral("&Start using ") + app + QStringLiteral(" for your own project"), first);
  firstRows->addWidget(cancel, 2, 0, 1, 2);
  firstRows->setColumnStretch(1, 1);
  pages_->addWidget(first);
  // The second page, in the first one's place.
  auto* second = new QWidget(pages_);
  auto* secondRows = new QGridLayout(second);
  secondRows->setContentsMargins(0, 0, 0, 0);
  build_ = Button("40074", QStringLiteral("&Build the 3D Model"), second);
  secondRows->addWidget(build_, 0, 0, Qt::AlignTop);
  secondRows->addWidget(Text("1103", QStringLiteral("Start automatic processing which will build the model in 3 steps:\n"
                                                    "1. Automask all the images\n"
                                                    "2. Build the wireframe\n"
                                                    "3. Generate the texture map"),
                             second),
                        0, 1);
  makeAll_ = Button("40100", QStringLiteral("&Make all"), second);
  secondRows->addWidget(makeAll_, 1, 0, Qt::AlignTop);
  secondRows->addWidget(Text("1105", QStringLiteral("Alternatively, close this window and press the Make All button "
                                                    "on the main tool bar whenever you are ready."),
                             second),
                        1, 1);
  QPushButton* close = Button("3", QStringLiteral("&Close this window to build the model manually"), second);
  secondRows->addWidget(close, 2, 0, 1, 2);
  secondRows->setColumnStretch(1, 1);
  pages_->addWidget(second);

  showOnStartup_ = new QCheckBox(QStringLiteral("Show this welcome dialog on start-up"), this);
  showOnStartup_->setObjectName("4901");
  showOnStartup_->setChecked(true);
  column->addWidget(showOnStartup_);

  // This command, like the one below, is sent while the dialog stays open on its page.
  connect(guide, &QPushButton::clicked, this, [] { SendCommand(40015); });
  connect(makeAll_, &QPushButton::clicked, this, [] { SendCommand(40100); });
  connect(load_, &QPushButton::clicked, this, [this] { OnLoadExample(); });
  connect(build_, &QPushButton::clicked, this, [this] { OnBuildModel(); });
  connect(open, &QPushButton::clicked, this, [this] { OnOpenExample(); });
  // Both this button and the second page's closing button end with kCancel (2), although the
  // latter carries the id 3, which as a result would mean kNotShown.
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(close, &QPushButton::clicked, this, [this] { reject(); });
  // Gives the button the fallback icon until the owner passes a list. It must come after makeAll_
  // has been created.
  SetImageList(nullptr);
  ShowPage(0);
  // Lets eventFilter see the parent's close events; without a parent there is nothing to watch.
  if (parent) parent->installEventFilter(this);
}

CWelcomeDialog::~CWelcomeDialog() = default;

void CWelcomeDialog::SetImageList(const QList<QPixmap>* images) {
  // The icon is at index 12, so a list needs at least 13 images to be used; the fallback strip
  // must be at least 208 pixels wide to supply it.
  images_ = images && images->size() > kMakeAllImage ? *images : WelcomeFallbackImages();
  // The fallback can be too short as well; the button then keeps whatever icon it had.
  if (images_.size() <= kMakeAllImage) return;
  const QPixmap& image = images_[kMakeAllImage];
  // The size in device-independent pixels keeps a high-density pixmap from being drawn too large.
  makeAll_->setIconSize(image.deviceIndependentSize().toSize());
  makeAll_->setIcon(QIcon(image));
}

bool CWelcomeDialog::ShowOnStartup() const { return showOnStartup_->isChecked(); }

// Keeps page_ in step with the stack and moves the Enter key to the page's main button.
void CWelcomeDialog::ShowPage(int page) {
  page_ = page;
  pages_->setCurrentIndex(page);
  if (page == 1) {
    build_->setDefault(true);
    build_->setFocus();
  } else {
    load_->setDefault(true);
  }
}

// Looked up anew at each step, so without a document set by the owner the one active at that
// moment is used.
CZELDoc* CWelcomeDialog::Document() const { return doc_ ? doc_ : CZELApp::GetActiveDocument(); }

int CWelcomeDialog::DoModal() {
  if (!forced_ && !ReadShowWelcomeDialog()) return kNotShown;
  setWindowModality(Qt::ApplicationModal);
  // Clears the result of an earlier run, since the same dialog can be run again.
  setResult(0);
  show();
  // A loop of its own: the dialog hides while it works, which would end
  // QDialog's.
  QEventLoop loop;
  loop_ = &loop;
  // If the dialog has already been closed while being shown, nothing would be left to quit the
  // loop, so it isn't entered.
  if (isVisible()) loop.exec(QEventLoop::DialogExec);
  // The loop is a local variable; clearing the pointer keeps done() and the event filter from
  // reaching it after this run.
  loop_ = nullptr;
  // Stored however the dialog ended, Cancel included.
  WriteShowWelcomeDialog(ShowOnStartup());
  return result();
}

int CWelcomeDialog::ShowForced() {
  forced_ = true;
  return DoModal();
}

// The base class hides the dialog and sets the result first, so DoModal finds it in place when the
// loop ends. Outside DoModal there is no loop and only the base class acts.
void CWelcomeDialog::done(int result) {
  QDialog::done(result);
  if (loop_) loop_->quit();
}

// Escape and the window's close button also arrive here, so they give 2 and not QDialog's own 0.
void CWelcomeDialog::reject() { done(kCancel); }

bool CWelcomeDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched == parent())
    // Once the close has gone through (it may be refused).
    QTimer::singleShot(0, this, [this] {
      if (loop_ && !parentWidget()->isVisible()) reject();
    });
  // The event is passed on, so the parent still handles its close itself.
  return false;
}

// Moves to the second page only when the document agrees to give up its project, all photographs
// exist and the new project starts. Otherwise the dialog returns on the page it was on.
void CWelcomeDialog::OnLoadExample() {
  hide();
  CZELDoc* doc = Document();
  // The document takes names without looking for the files: a missing
  // example would become a project of missing photographs.
  bool present = true;
  // The list is the folder followed by the bare file names, separated by commas:
  // folder,doll_00001.jpg and so on up to doll_00017.jpg.
  std::string list = folder_.string();
  for (int number = 1; number <= kExamplePhotographs; ++number) {
    const std::string name = PhotographName(number);
    std::error_code error;
    // The error argument makes a failed look-up count as missing instead of throwing. After the
    // first missing file the disk isn't asked again, but the list is still completed.
    present = present && fs::is_regular_file(folder_ / name, error);
    list += "," + name;
  }
  if (doc && !doc->SaveModified()) {
    // The user keeps the open project.
    show();
    return;
  }
  // The photographs are given: no file dialog.
  if (doc) doc->SetSkipImageDialog(false);
  // No document, a missing photograph and a refused start all end in the same trace message.
  if (doc && present && doc->StartNewProject(list))
    ShowPage(1);
  else
    Trace("Unable to locate example project files %s", folder_.string().c_str());
  show();
  // ShowPage asked for the focus while the dialog was hidden, so it is asked for again now that it
  // is visible.
  if (page_ == 1) build_->setFocus();
}

// Resets the document's settings before sending the command, so the order matters. The command is
// 40100, the same one makeAll_ sends, not the button's own id 40074.
void CWelcomeDialog::OnBuildModel() {
  CZELDoc* doc = Document();
  if (doc) doc->ResetSettings();
  hide();
  CCommandRouter* router = CCommandRouter::Current();
  const bool handled = router && router->Send(40100);
  show();
  // With no router, or when the command isn't handled, the dialog stays open for another choice.
  if (handled) done(kDone);
}

void CWelcomeDialog::OnOpenExample() {
  const fs::path project = folder_ / "doll.zel";
  CZELDoc* doc = Document();
  // Nothing has been touched yet if there is no document or the user keeps the open project; the
  // dialog simply stays.
  if (!doc || !doc->SaveModified()) return;
  if (!doc->OnOpenDocument(project)) {
    Trace("Unable to locate example project %s", project.string().c_str());
    return;
  }
  // The example opens without a path: saving asks for a name and never
  // overwrites the shipped project, or the project that was open before.
  // It keeps its name, which the title shows and Save As proposes.
  doc->SetPathName({});
  // The stem drops folder and extension: doll.zel gives the title doll.
  doc->SetTitle(project.stem().string());
  // The same result as after a build, so the caller can't tell the two apart by it.
  done(kDone);
}
