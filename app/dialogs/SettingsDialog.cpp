// The settings dialog and the Settings command.

#include "app/dialogs/SettingsDialog.h"

#include <QCheckBox>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "app/core/DataExchange.h"
#include "app/core/StringTable.h"
#include "app/core/ZELApp.h"
#include "app/dialogs/OutsideProgramsBox.h"
#include "app/document/Framework.h"
#include "engine/ZEL.h"

namespace {

// Edits a working copy of the engine's settings and hands it back only after OK. The constructor
// takes the copy and ties each number edit to a setting id and each check box to a member of the
// copy. UpdateData(false) shows the copy and UpdateData(true) reads the controls back, while a
// chosen colour goes into the copy at once. RunSettingsCommand drives the whole: it runs the
// dialog, lets Apply pass the copy to the engine, stores the engine's settings and then notifies
// the views.
CSettingsDialog::ColourChooser g_chooser;

// Red sits in the lowest byte, then green, then blue: 33023 is 255 + 256 * 128, so it unpacks to
// red 255, green 128, blue 0.
QColor ToColor(int packed) { return QColor(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF); }

// The inverse of ToColor. Alpha has no place in the packed number and is dropped.
int FromColor(const QColor& c) { return c.red() + 256 * c.green() + 65536 * c.blue(); }

std::optional<int> StandardColourDialog(int initial, QWidget* parent) {
  const QColor chosen = QColorDialog::getColor(ToColor(initial), parent);
  // Qt returns an invalid colour when its dialog is cancelled; nullopt lets the caller keep the
  // old one.
  if (!chosen.isValid()) return std::nullopt;
  return FromColor(chosen);
}

// Numbers as the edits show them: as the setting's row shows them, never
// in the user's locale.
QString Shown(ZELSettingId id, double value) {
  return QString::fromStdString(ZELShownSetting(ZELSetting(id), value));
}

// The mat unit length's field shows inches when the box says so.
constexpr double kMillimetresPerInch = 25.4;

// A button that shows its colour over its face.
class CColourButton : public QPushButton {
public:
  // Keeps the pointer, not the colour, so a repaint is enough to show a changed value. The int
  // must stay in place for as long as the button can be painted.
  CColourButton(int id, const int* colour, QWidget* parent) : QPushButton(parent), colour_(colour) {
    setObjectName(QString::number(id));
    setMinimumSize(40, 20);
  }

protected:
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    QPainter painter(this);
    // Painted after the base class, and one pixel in from each side so that the button's edge
    // stays visible: a 40 by 20 button gets a 38 by 18 fill.
    painter.fillRect(rect().adjusted(1, 1, -1, -1), ToColor(*colour_));
  }

private:
  const int* colour_;
};

// Id 0 means no object name, so Control cannot find such a label; Group follows the same rule.
QLabel* Label(int id, const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  if (id) label->setObjectName(QString::number(id));
  return label;
}

QLineEdit* Edit(int id, bool numbersOnly, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  if (numbersOnly) {
    // The upper limit fits an int, which matters because UpdateData reads these edits with toInt.
    // The validator still lets an edit be emptied, and UpdateData has to catch that.
    edit->setValidator(new QIntValidator(0, 999999999, edit));
  } else {
    auto* validator = new QDoubleValidator(edit);
    // The decimal separator must be the point, as in the text Shown produces and in the C locale
    // parsing of UpdateData. Under a locale with a decimal comma, the validator would otherwise
    // judge "0.5" by different rules than the parser.
    validator->setLocale(QLocale::c());
    validator->setNotation(QDoubleValidator::StandardNotation);
    edit->setValidator(validator);
  }
  edit->setMaximumWidth(80);
  return edit;
}

QCheckBox* Check(int id, const char* text, QWidget* parent) {
  auto* check = new QCheckBox(QString::fromUtf8(text), parent);
  check->setObjectName(QString::number(id));
  return check;
}

QGroupBox* Group(int id, const char* title, QWidget* parent) {
  auto* group = new QGroupBox(QString::fromUtf8(title), parent);
  if (id) group->setObjectName(QString::number(id));
  return group;
}

}  // namespace

// Replaces the colour picker for all settings dialogs, as the chooser is one global. An empty
// function brings back Qt's dialog, since OnChooseColour tests it at each click.
void CSettingsDialog::SetColourChooser(ColourChooser chooser) { g_chooser = std::move(chooser); }

// The mat unit length is held in matUnit_, apart from values_, because it follows the unit the box
// shows; it starts in millimetres, and Apply converts it back.
CSettingsDialog::CSettingsDialog(const ZEL& engine, QWidget* parent)
    : CToolTipDialog(parent), values_(StoredSettings::FromEngine(engine)), matUnit_(engine.GetMatUnits()) {
  setWindowTitle(QStringLiteral("Zovrin Tavo 3D CX Settings"));
  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right);

  auto* mask = Group(4801, "Mask Generation Settings", this);
  auto* maskGrid = new QGridLayout(mask);
  QLineEdit* threshold = Edit(1500, false, mask);
  maskGrid->addWidget(Label(1501, "&Background detection threshold:", mask), 0, 0);
  maskGrid->addWidget(threshold, 0, 1);
  QCheckBox* normalise = Check(1517, "Use &color normalization", mask);
  QCheckBox* subsample = Check(1518, "Use &sub-sampled images", mask);
  maskGrid->addWidget(normalise, 1, 0, 1, 2);
  maskGrid->addWidget(subsample, 2, 0, 1, 2);
  left->addWidget(mask);

  auto* wire = Group(4802, "Wireframe Generation Properties", this);
  auto* wireGrid = new QGridLayout(wire);
  QLineEdit* decimation = Edit(1512, false, wire);
  QLineEdit* triangles = Edit(1514, true, wire);
  QLineEdit* surfaceError = Edit(1522, false, wire);
  QLabel* surfaceErrorLabel = Label(1523, "Maximum surface &error:", wire);
  QCheckBox* autoMerge = Check(4800, "&Automatically align high-angle cameras", wire);
  wireGrid->addWidget(Label(1513, "Silhouette &decimation threshold:", wire), 0, 0);
  wireGrid->addWidget(decimation, 0, 1);
  wireGrid->addWidget(Label(1515, "Default &number of triangles:", wire), 1, 0);
  wireGrid->addWidget(triangles, 1, 1);
  wireGrid->addWidget(surfaceErrorLabel, 2, 0);
  wireGrid->addWidget(surfaceError, 2, 1);
  wireGrid->addWidget(autoMerge, 3, 0, 1, 2);
  left->addWidget(wire);

  auto* texture = Group(4803, "Texture Generation Properties", this);
  auto* textureGrid = new QGridLayout(texture);
  QLineEdit* mapSize = Edit(1510, true, texture);
  QCheckBox* tone = Check(1516, "&Tone correct textures for shadows", texture);
  QCheckBox* boosting = Check(4614, "Te&xture boosting", texture);
  textureGrid->addWidget(Label(1511, "Texture &map size:", texture), 0, 0);
  textureGrid->addWidget(mapSize, 0, 1);
  textureGrid->addWidget(tone, 1, 0, 1, 2);
  textureGrid->addWidget(boosting, 2, 0, 1, 2);
  left->addWidget(texture);

  auto* exportGroup = Group(4805, "Export Properties", this);
  auto* exportGrid = new QGridLayout(exportGroup);
  QLineEdit* textureQuality = Edit(1520, true, exportGroup);
  QLineEdit* geometryQuality = Edit(1521, true, exportGroup);
  QLabel* geometryLabel = Label(1524, "&Geometry quality:", exportGroup);
  exportGrid->addWidget(Label(1525, "Texture map &quality:", exportGroup), 0, 0);
  exportGrid->addWidget(textureQuality, 0, 1);
  exportGrid->addWidget(geometryLabel, 1, 0);
  exportGrid->addWidget(geometryQuality, 1, 1);
  right->addWidget(exportGroup);

  auto* workspace = Group(4804, "Workspace Properties", this);
  auto* workspaceGrid = new QGridLayout(workspace);
  // Each row points into values_, so a button paints, and a click changes, the working copy and
  // not the engine.
  const struct {
    int labelId;
    const char* text;
    int buttonId;
    int* member;
  } colours[] = {
      {1505, "Background color", 1504, &values_.backgroundColour},
      {1507, "Line color", 1506, &values_.lineColour},
      {1519, "Solid color", 1526, &values_.solidColour},
      {1509, "Clip plane color", 1508, &values_.clipPlaneColour},
      {1503, "Mask display color", 1502, &values_.maskColour},
  };
  int row = 0;
  for (const auto& c : colours) {
    auto* button = new CColourButton(c.buttonId, c.member, workspace);
    // The lambda captures this pointer by value, because the table and the loop's row are gone by
    // the time of a click.
    int* member = c.member;
    connect(button, &QPushButton::clicked, this, [this, member] { OnChooseColour(member); });
    workspaceGrid->addWidget(Label(c.labelId, c.text, workspace), row, 0);
    workspaceGrid->addWidget(button, row, 1);
    ++row;
  }
  QCheckBox* scroll = Check(4806, "Automatically scroll canvas when &painting", workspace);
  workspaceGrid->addWidget(scroll, row, 0, 1, 2);
  right->addWidget(workspace);

  auto* mat = Group(0, "Mat Scale", this);
  auto* matRow = new QHBoxLayout(mat);
  QLineEdit* matUnit = Edit(5056, false, mat);
  units_ = new QComboBox(mat);
  units_->setObjectName("5065");
  units_->addItems({"mm", "inches"});
  matRow->addWidget(Label(0, "1 Mat &Unit = ", mat));
  matRow->addWidget(matUnit);
  matRow->addWidget(units_);
  right->addWidget(mat);

  // The outside programs' commands: the user's, not the project's.
  programs_ = new COutsideProgramsBox(this);
  right->addWidget(programs_);
  right->addStretch(1);

  auto* buttons = new QHBoxLayout;
  auto* defaults = new QPushButton("De&faults", this);
  defaults->setObjectName("1527");
  auto* ok = new QPushButton("&OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  buttons->addWidget(defaults);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  connect(defaults, &QPushButton::clicked, this, [this] { OnDefaults(); });
  connect(ok, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addLayout(buttons);

  // The template's hidden controls.
  for (QWidget* hidden : {static_cast<QWidget*>(surfaceErrorLabel), static_cast<QWidget*>(surfaceError),
                          static_cast<QWidget*>(autoMerge), static_cast<QWidget*>(geometryLabel),
                          static_cast<QWidget*>(geometryQuality)})
    hidden->hide();
  geometryLabel->setEnabled(false);
  geometryQuality->setEnabled(false);

  // Data exchange, in member order.
  fields_ = {
      {threshold, ZELSettingId::BackgroundThreshold},   {decimation, ZELSettingId::DecimationThreshold},
      {triangles, ZELSettingId::MaxTriangles},          {surfaceError, ZELSettingId::MaxSurfaceError},
      {mapSize, ZELSettingId::TextureMapSize},          {textureQuality, ZELSettingId::TextureQuality},
      {geometryQuality, ZELSettingId::GeometryQuality}, {matUnit, ZELSettingId::MatUnits},
  };
  // These pointers lead into values_, so UpdateData reads and writes the working copy directly
  // through them.
  checks_ = {{normalise, &values_.colourNormalisation}, {subsample, &values_.subsampledImages},
             {autoMerge, &values_.autoMerge},           {tone, &values_.toneCorrection},
             {boosting, &values_.textureBoosting},      {scroll, &values_.autoScroll}};
  // Connected last on purpose: adding the first unit already changes the box's index, and
  // OnMatUnitChanged takes the last entry of fields_, which would still be empty at that point.
  connect(units_, &QComboBox::currentIndexChanged, this, [this](int index) { OnMatUnitChanged(index); });
}

// The search goes through nested groups as well, so an id must be unique in the whole dialog. The
// result is null when no control carries the id.
QWidget* CSettingsDialog::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

int CSettingsDialog::DoModal(bool editable) {
  // Must precede the initialisation, because EnableControls reads it.
  editable_ = editable;
  OnInitDialog();
  return exec();
}

void CSettingsDialog::OnInitDialog() {
  CToolTipDialog::OnInitDialog();
  {
    const QSignalBlocker block(units_);
    units_->setCurrentIndex(0);
  }
  UpdateData(false);
}

void CSettingsDialog::AddToolTips() {
  // A field and its label share one text, so pointing at either explains the setting: 1500 and
  // 1501 both show 34000.
  const struct {
    int control;
    int tip;
  } tips[] = {
      {1500, 34000}, {1501, 34000}, {1517, 34001}, {1518, 34002}, {1512, 34003}, {1513, 34003},
      {1514, 34007}, {1515, 34007}, {1522, 34012}, {1523, 34012}, {4800, 34025}, {1510, 34004},
      {1511, 34004}, {1516, 34005}, {4614, 34024}, {1520, 34013}, {1525, 34013}, {1521, 34014},
      {1524, 34014}, {1504, 34008}, {1505, 34008}, {1506, 34009}, {1507, 34009}, {1519, 34030},
      {1526, 34030}, {1508, 34010}, {1509, 34010}, {1502, 34011}, {1503, 34011},
  };
  for (const auto& t : tips) AddToolTip(Control(t.control), t.tip);
}

// The hidden controls 1521 to 1524 and 4800 are left out of the project list on purpose, since
// setVisible(true) would bring them back. When the project's settings are not editable their
// controls vanish rather than turn grey, and the Defaults button (1527) goes with them.
void CSettingsDialog::EnableControls() {
  // The project's settings only when editable; display colours, scrolling
  // and the mat scale always.
  const int projectControls[] = {4801, 1500, 1501, 1517, 1518, 4802, 1512, 1513, 1514, 1515,
                                 4803, 1510, 1511, 1516, 4614, 4805, 1520, 1525, 1527};
  for (int id : projectControls) {
    if (QWidget* control = Control(id)) {
      control->setVisible(editable_);
      control->setEnabled(editable_);
    }
  }
  // Shown whatever editable_ says. The clip plane colour, the scrolling box and the mat scale are
  // not listed; this method leaves them as they were built.
  const int workspaceControls[] = {4804, 1502, 1503, 1504, 1505, 1506, 1507, 1519, 1526};
  for (int id : workspaceControls) {
    if (QWidget* control = Control(id)) {
      control->setVisible(true);
      control->setEnabled(true);
    }
  }
}

// With save false the controls are filled from the copy. With save true they are read back in two
// passes, the first only checking, so a rejected edit leaves values_ and matUnit_ unchanged, and
// the false result makes accept keep the dialog open.
bool CSettingsDialog::UpdateData(bool save) {
  // The value a field keeps (the mat unit length's in the unit shown).
  const auto member = [this](const Field& f) -> double {
    return f.id == ZELSettingId::MatUnits ? matUnit_ : values_.Get(f.id);
  };
  if (!save) {
    // Each edit shows the value the program holds; while it shows it, OK
    // keeps that value as it is, whatever the field's range.
    for (const Field& f : fields_) ShowHeld(f.edit, Shown(f.id, member(f)));
    // Only 1 shows as checked; saving writes back 1 or 0.
    for (const auto& [check, member] : checks_) check->setChecked(*member == 1);
    // The colour buttons look up their colours while painting, so a repaint is what makes changed
    // ones visible.
    update();
    return true;
  }
  // Checked first, stored only when every edit holds a valid value. An
  // edit the user left as it was shown (a hidden one always) keeps the
  // value held; only what the user typed is checked against the range its
  // setting's row gives for typing.
  std::vector<std::optional<double>> typed(fields_.size());
  // An edit with nothing new to store leaves its slot in typed empty, and the second pass skips
  // it.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    if (ShowsHeld(f.edit)) continue;
    const ZELSettingRow& row = ZELSetting(f.id);
    const QString text = f.edit->text().trimmed();
    const bool whole = ZELWholeNumbered(row.kind);
    bool ok = false;
    // A whole-numbered setting refuses text such as "2.5". An empty edit leaves ok false as well
    // and gets the message for text that is no number.
    double value = whole ? QLocale::c().toInt(text, &ok) : QLocale::c().toDouble(text, &ok);
    // Rounded to float before the range test, so that the value tested is the value kept: 0.1
    // becomes about 0.1000000015.
    if (ok && row.kind == ZELSettingKind::Real) value = static_cast<float>(value);
    // The mat unit length is checked in millimetres, its range shown in the
    // unit the box shows.
    const double scale = f.id == ZELSettingId::MatUnits && units_->currentIndex() == 1 ? kMillimetresPerInch : 1.0;
    // With inches shown, a typed 2 is tested as 2 * 25.4 = 50.8 millimetres but kept as 2, because
    // matUnit_ is held in the unit shown.
    if (ok && row.typed.Holds(value * scale)) {
      typed[i] = value;
      continue;
    }
    MessageRequest request;
    request.kind = MessageKind::Error;
    // Text that does not parse and a number outside the range get different messages, each with a
    // wording for whole and for real numbers. Only the range messages take inserts.
    request.textId = !ok ? (whole ? kParseInt : kParseReal) : (whole ? kParseIntRange : kParseRealRange);
    std::vector<FormatArg> inserts;
    if (ok) {
      // The limits are divided by the scale to match what the user typed: a limit of 254
      // millimetres would be told as 10 while inches are shown.
      inserts = {ZELShownSetting(row, row.typed.low / scale), ZELShownSetting(row, row.typed.high / scale)};
    }
    request.text = FormatString(LoadString(request.textId), inserts);
    // The request carries the text id and the inserts beside the finished text.
    for (const FormatArg& a : inserts) request.args.push_back(a.text);
    request.title = LoadString(57344);
    request.owner = this;
    CZELApp::Prompter().Message(request);
    // Checking stops at the first rejected edit. Its text is selected so that typing replaces it.
    f.edit->setFocus();
    f.edit->selectAll();
    return false;
  }
  // Reached only when no edit was rejected, so the numbers are taken over together.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!typed[i]) continue;
    if (fields_[i].id == ZELSettingId::MatUnits)
      matUnit_ = *typed[i];
    else
      values_.Set(fields_[i].id, *typed[i]);
  }
  for (const auto& [check, member] : checks_) *member = check->isChecked() ? 1 : 0;
  return true;
}

void CSettingsDialog::accept() {
  // On a rejected edit nothing further happens: the dialog stays open and the outside programs'
  // commands are not stored.
  if (!UpdateData(true)) return;
  // Stored before the base class ends exec, which keeps this write inside the ProfileWrites scope
  // of RunSettingsCommand, where a failure is picked up.
  programs_->Store();
  QDialog::accept();
}

void CSettingsDialog::OnDefaults() {
  LoadDefaults();
  // Refills the edits and check boxes from the copy, which discards whatever was typed but not yet
  // taken over.
  UpdateData(false);
}

void CSettingsDialog::OnChooseColour(int* member) {
  // Both arms yield a temporary, whose life the reference extends, so the chooser in use is a copy
  // and stays valid even if g_chooser is replaced while it runs.
  const ColourChooser& chooser = g_chooser ? g_chooser : ColourChooser(StandardColourDialog);
  // No value means the user cancelled, and the colour stays as it is.
  if (const std::optional<int> chosen = chooser(*member, this)) {
    *member = *chosen;
    update();
  }
}

void CSettingsDialog::OnMatUnitChanged(int index) {
  // Relies on the mat unit length being the last entry of fields_; a field added after it in the
  // constructor would be converted in its place.
  QLineEdit* edit = fields_.back().edit;
  // An untouched edit is converted from the full value held, not from its text, so digits the text
  // may not show are not lost by switching units.
  bool ok = ShowsHeld(edit);
  const double value = ok ? matUnit_ : QLocale::c().toDouble(edit->text().trimmed(), &ok);
  if (!ok) return;
  // The index is the new unit, so the value is still in the other one: on a switch to inches, 25.4
  // millimetres become 1.
  matUnit_ = index == 1 ? MillimetresToInches(value) : InchesToMillimetres(value);
  ShowHeld(edit, Shown(ZELSettingId::MatUnits, matUnit_));
}

bool CSettingsDialog::Apply(ZEL& engine) const {
  // A second copy, because the method is const and the length must go out in millimetres while
  // matUnit_ keeps the unit shown.
  StoredSettings settings = values_;
  // With inches shown, 1.5 goes to the engine as 1.5 * 25.4 = 38.1.
  settings.matUnitsMM = units_->currentIndex() == 1 ? matUnit_ * kMillimetresPerInch : matUnit_;
  return settings.Apply(engine);
}

// Returns false on cancel, before the engine, the stored settings or the views are touched; true
// after OK, even when storing failed.
bool RunSettingsCommand(CFrameworkDocument& document, ZEL& engine, bool editable, QWidget* parent) {
  CSettingsDialog dialog(engine, parent);
  // Only the failures of this dialog's writes are told.
  TakeProfileWriteFailure();
  // Declared outside the block because the failure is reported only after the block has closed and
  // the views are up to date.
  std::optional<ProfileWriteFailure> failure;
  {
    // The outside programs' commands are written on OK, the rest here.
    ProfileWrites writes;
    if (dialog.DoModal(editable) != QDialog::Accepted) return false;
    // The document counts as modified only when Apply returns true; an OK for which it returns
    // false does not mark it.
    if (dialog.Apply(engine)) document.SetModifiedFlag(true);
    // Reads from the engine, not from the dialog, so it has to follow Apply.
    StoreEngineSettings(engine);
    // Comes before the failure is taken, so that one arising while the writes are finished is
    // reported too.
    writes.Finish();
    failure = TakeProfileWriteFailure();
  }
  // Sent after every OK, whatever Apply returned, and ahead of the error box so that the views are
  // not left waiting behind it.
  document.UpdateAllViews(nullptr, kHintSettingsChanged, nullptr);
  // The settings stay in effect for the run; the user learns that they
  // will not outlive it.
  if (failure) CZELApp::ShowError(kSettingsNotStoredText, 0, failure->path, failure->cause);
  return true;
}
