// The settings' rows drive the settings store, the settings dialog and the
// stage pages: one walk over every row. For each, a value the program may
// hold beyond what a user may type is stored and read back unchanged, kept
// by the dialog, and passed on by a stage page as the row says (as held,
// narrowed with a word, or refused with the range); a value beyond what the
// program may hold is refused when read and never written; a typed value
// beyond the typed range is refused with the row's range wherever it is
// typed; and a stored flag that reads as off stays off.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>

#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "app/core/DataExchange.h"
#include "app/core/StoredSettings.h"
#include "app/dialogs/SettingsDialog.h"
#include "app/wizards/MaskWizard.h"
#include "app/wizards/SurfaceWizard.h"
#include "app/wizards/TextureWizard.h"
#include "core/CVGShownText.h"
#include "engine/ZELPrivateData.h"
#include "engine/ZELSettings.h"
#include "platform/CVGSettings.h"
#include "tests/app/wizards/StageWizardTestSupport.h"
#include "tests/app/wizards/WizardTestSupport.h"
#include "tests/support/MeshFixtures.h"

namespace {

enum class StagePage { None, Mask, Wireframe, Texture };

// Where a row's value is typed: its edit (or check box) in the settings
// dialog, and its page and edit among the stage pages.
struct SettingPlace {
  const char* dialogControl = nullptr;
  StagePage page = StagePage::None;
  const char* pageEdit = nullptr;
};

const std::map<ZELSettingId, SettingPlace> kPlaces = {
    {ZELSettingId::BackgroundThreshold, {"1500", StagePage::Mask, "1500"}},
    {ZELSettingId::ColourNormalisation, {"1517", StagePage::None, nullptr}},
    {ZELSettingId::SubsampledImages, {"1518", StagePage::None, nullptr}},
    {ZELSettingId::DecimationThreshold, {"1512", StagePage::Wireframe, "1512"}},
    {ZELSettingId::MaxTriangles, {"1514", StagePage::Wireframe, "1514"}},
    {ZELSettingId::MaxSurfaceError, {"1522", StagePage::Wireframe, "1522"}},
    {ZELSettingId::AutoMerge, {"4800", StagePage::None, nullptr}},
    {ZELSettingId::TextureMapSize, {"1510", StagePage::Texture, "4613"}},
    {ZELSettingId::ToneCorrection, {"1516", StagePage::None, nullptr}},
    {ZELSettingId::TextureBoosting, {"4614", StagePage::None, nullptr}},
    {ZELSettingId::TextureQuality, {"1520", StagePage::None, nullptr}},
    {ZELSettingId::GeometryQuality, {"1521", StagePage::None, nullptr}},
    {ZELSettingId::AutoScroll, {"4806", StagePage::None, nullptr}},
    {ZELSettingId::MatUnits, {"5056", StagePage::None, nullptr}},
};

void ClearStore() { QSettings("Brelmont, Inc.", "Zovrin Tavo 3D CX").clear(); }

bool IsWhole(const ZELSettingRow& row) { return ZELWholeNumbered(row.kind); }

// A value the program may hold beyond what a user may type, if the row has
// one: halfway from the typed range's end to the held range's, a whole
// number for a whole setting.
std::optional<double> HeldBeyondTyped(const ZELSettingRow& row) {
  std::optional<double> value;
  if (row.held.high > row.typed.high) value = row.typed.high + std::min(1000.0, (row.held.high - row.typed.high) / 2);
  else if (row.held.low < row.typed.low) value = (row.held.low + row.typed.low) / 2;
  if (value && IsWhole(row)) value = std::floor(*value);
  return value;
}

// A value beyond what the program may hold that the row's kind can carry.
double BeyondHeld(const ZELSettingRow& row) { return row.held.high < INT_MAX ? row.held.high + 1 : row.held.low - 1; }

// The range message of a typed value outside the row's typed range.
std::string RangeMessage(const ZELSettingRow& row) {
  return std::string(IsWhole(row) ? "Please enter an integer between " : "Please enter a number between ") +
         ZELShownSetting(row, row.typed.low) + " and " + ZELShownSetting(row, row.typed.high) + ".";
}

// The engine's value as the row's kind holds it.
double AsHeld(const ZELSettingRow& row, double value) {
  return row.kind == ZELSettingKind::Real ? static_cast<double>(static_cast<float>(value)) : value;
}

class SettingRowsTest : public stage_wizard_test::StageWizardTest {
protected:
  SettingRowsTest() : StageWizardTest(WizardKind::Surface, RegisterSurfaceWizardOpener) {}
  void SetUp() override {
    OpenProject("rows-photo", 2, 32, 24);
    ResetEngineSettings(doc.GetEngine());
    // Enough views for the wireframe page, and a model for the texture's.
    for (int& flags : doc.GetEngine().Data().flags) flags |= ZELPrivateData::CameraSolved | ZELPrivateData::HasMask;
    const TestMesh mesh = Icosphere(1);
    doc.GetEngine().Data().SetModelGeometry(mesh.triangles, mesh.vertices);
    doc.GetModel()->RefreshModel();
  }

  // The page's edit with the engine's value of the row shown, in settings
  // mode; the exchange into the page's member, and the member.
  template <typename Check>
  void OnPage(StagePage page, Check check) {
    ZEL& engine = doc.GetEngine();
    switch (page) {
      case StagePage::Wireframe: {
        CZELSurfaceWizard wizard(doc, engine);
        ASSERT_TRUE(wizard.Create());
        wizard.PressButton(CWizard::kNext);
        CZELSurfaceSavantPage& p = wizard.WireframePage();
        ASSERT_EQ(wizard.GetActivePage(), &p);
        check(p, [&p](ZELSettingId id) -> double {
          if (id == ZELSettingId::DecimationThreshold) return p.decimationThreshold;
          if (id == ZELSettingId::MaxTriangles) return p.maxTriangles;
          return p.maxSurfaceError;
        });
        wizard.PressButton(CWizard::kCancel);
        break;
      }
      case StagePage::Texture: {
        CZELTextureWizard wizard(doc, engine);
        ASSERT_TRUE(wizard.Create());
        CZELTextureGeneratePage& p = wizard.Page();
        check(p, [&p](ZELSettingId) -> double { return p.mapSize; });
        wizard.PressButton(CWizard::kCancel);
        break;
      }
      case StagePage::Mask: {
        CZELMaskWizard wizard(doc, engine);
        std::vector<CZELProjectImage*> items;
        for (const auto& item : doc.GetImageItems()) items.push_back(item.get());
        ASSERT_TRUE(wizard.Create(items));
        CZELMaskGeneratePage& p = wizard.Page();
        check(p, [&p](ZELSettingId) -> double { return p.threshold; });
        wizard.PressButton(CWizard::kCancel);
        break;
      }
      case StagePage::None: break;
    }
    ASSERT_TRUE(wizard_test::SpinUntil([&] { return !doc.HasCurrentWizard(); }));
  }
};

TEST_F(SettingRowsTest, EveryRowDrivesTheStoreTheDialogAndThePages) {
  ZEL& engine = doc.GetEngine();
  int walked = 0;
  for (const ZELSettingRow& row : ZELSettingRows()) {
    const auto found = kPlaces.find(row.id);
    if (row.storedKey == nullptr && found == kPlaces.end()) continue;
    SCOPED_TRACE(row.name);
    ++walked;
    ResetEngineSettings(engine);
    ClearStore();
    const SettingPlace place = found != kPlaces.end() ? found->second : SettingPlace{};
    const bool stored = row.storedKey != nullptr && StoredSettings::MemberOf(row.id);

    if (row.kind == ZELSettingKind::Flag) {
      // (The automatic alignment never reaches the engine: the engine's own
      // value is stored, as for any value the store held.)
      if (!stored || (row.get != nullptr && row.set == nullptr)) continue;
      // A stored flag that reads as off (any whole number but 1) stays off
      // when the program stores its settings.
      WriteProfileString("Settings", row.storedKey, "3000000000");
      LoadEngineSettings(engine);
      StoredSettings read;
      EXPECT_TRUE(read.ReadFromRegistry().empty());
      EXPECT_EQ(read.Get(row.id), 0.0);
      EXPECT_EQ(StoredSettings::FromEngine(engine).Get(row.id), 0.0);
      EXPECT_FALSE(StoreEngineSettings(engine));
      const std::optional<std::string> after = GetProfileText("Settings", row.storedKey);
      ASSERT_TRUE(after);
      EXPECT_NE(*after, "1");
      // The dialog shows it off and OK keeps it off.
      if (place.dialogControl) {
        CSettingsDialog dialog(engine);
        dialog.OnInitDialog();
        const auto* check = dialog.findChild<QCheckBox*>(place.dialogControl);
        ASSERT_NE(check, nullptr);
        EXPECT_FALSE(check->isChecked());
        dialog.accept();
        EXPECT_EQ(dialog.Values().Get(row.id), 0.0);
      }
      continue;
    }

    // The store: a value the program may hold reads back unchanged at the
    // next start; one beyond is refused when read and never written.
    const std::optional<double> held = HeldBeyondTyped(row);
    if (stored && row.set) {
      for (const double value : {row.held.low, row.held.high, held.value_or(row.typed.low)}) {
        SCOPED_TRACE(value);
        ClearStore();
        {
          ZEL ending;
          row.set(ending, value);
          EXPECT_FALSE(StoreEngineSettings(ending));
        }
        ZEL next;
        ::testing::internal::CaptureStderr();
        LoadEngineSettings(next);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(row.get(next), AsHeld(row, value));
      }
      ClearStore();
      const double beyond = BeyondHeld(row);
      ZEL ending;
      row.set(ending, beyond);
      EXPECT_FALSE(StoreEngineSettings(ending));
      // (The engine keeps a colour as three bytes: it holds none beyond.)
      if (row.kind != ZELSettingKind::Colour) {
        EXPECT_FALSE(GetProfileText("Settings", row.storedKey)) << "not written";
      }
      const long long text = IsWhole(row) ? static_cast<long long>(beyond) : StoreReal(beyond);
      WriteProfileString("Settings", row.storedKey, std::to_string(text));
      StoredSettings read = StoredSettings::FromEngine(ending);
      const std::vector<RefusedSetting> refused = read.ReadFromRegistry();
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].key, row.storedKey);
      const std::string range = CVGShownNumber(row.held.low) + " to " + CVGShownNumber(row.held.high);
      EXPECT_NE(refused[0].reason.find("outside " + range), std::string::npos) << refused[0].reason;
    }

    // The dialog keeps a held value beyond the typed range untouched, and
    // refuses a typed one with the row's range.
    if (place.dialogControl && row.set && row.kind != ZELSettingKind::Colour) {
      ResetEngineSettings(engine);
      if (held) {
        row.set(engine, *held);
        CSettingsDialog dialog(engine);
        dialog.OnInitDialog();
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        dialog.Apply(engine);
        EXPECT_EQ(row.get(engine), AsHeld(row, *held));
      }
      CSettingsDialog dialog(engine);
      dialog.OnInitDialog();
      auto* edit = dialog.findChild<QLineEdit*>(place.dialogControl);
      ASSERT_NE(edit, nullptr);
      edit->setText(QString::fromStdString(ZELShownSetting(row, row.typed.high + (IsWhole(row) ? 1 : 0.5))));
      prompter.Expect(IsWhole(row) ? kParseIntRange : kParseRealRange);
      dialog.accept();
      ASSERT_FALSE(prompter.asked.empty());
      EXPECT_EQ(prompter.asked.back().text, RangeMessage(row));
      EXPECT_NE(dialog.result(), QDialog::Accepted);
    }

    // The stage page: the held value shown, then passed on as the row says.
    if (place.page != StagePage::None) {
      ASSERT_TRUE(held || row.heldValue == ZELHeldValue::NearestEnd);
      const double value = held.value_or(row.typed.high + 1);
      ResetEngineSettings(engine);
      row.set(engine, value);
      if (row.heldValue == ZELHeldValue::NearestEnd) prompter.Expect(kSurfaceErrorHeldText);
      OnPage(place.page, [&](CWizardPage& page, auto member) {
        auto* edit = page.findChild<QLineEdit*>(place.pageEdit);
        ASSERT_NE(edit, nullptr);
        switch (row.heldValue) {
          case ZELHeldValue::Kept:
            EXPECT_EQ(edit->text().toStdString(), ZELShownSetting(row, AsHeld(row, value)));
            EXPECT_TRUE(page.DoDataExchange(true));
            EXPECT_EQ(member(row.id), AsHeld(row, value)) << "passed on as held";
            break;
          case ZELHeldValue::NearestEnd:
            EXPECT_TRUE(page.DoDataExchange(true));
            EXPECT_EQ(member(row.id), row.typed.high) << "the nearer end";
            EXPECT_EQ(prompter.asked.back().text,
                      "The project's maximum surface error " + ZELShownSetting(row, value) + " lies outside " +
                          ZELRangeText(row, row.typed) + "; the wireframe is made with " +
                          ZELShownSetting(row, row.typed.high) + ".");
            break;
          case ZELHeldValue::Refused:
            prompter.Expect(IsWhole(row) ? kParseIntRange : kParseRealRange);
            EXPECT_FALSE(page.DoDataExchange(true));
            break;
        }
        // Typed beyond the typed range: refused with the row's range.
        edit->setText(QString::fromStdString(ZELShownSetting(row, row.typed.high + (IsWhole(row) ? 1 : 0.5))));
        prompter.Expect(IsWhole(row) ? kParseIntRange : kParseRealRange);
        EXPECT_FALSE(page.DoDataExchange(true));
        EXPECT_EQ(prompter.asked.back().text, RangeMessage(row));
      });
    }
  }
  EXPECT_GE(walked, 16);
}

// The readers of a setting's text (the engine's, for the tools' options; a
// page's or the dialog's edit) take whole numbers for the same kinds: the
// kinds where they once disagreed, and the others. A fraction inside the
// typed range is refused by each reader for a whole-numbered kind and taken
// for the others.
TEST_F(SettingRowsTest, EveryReaderOfASettingsTextTakesWholeNumbersForTheSameKinds) {
  const struct {
    ZELSettingKind kind;
    bool whole;
  } kinds[] = {
      {ZELSettingKind::Flag, true},   {ZELSettingKind::Colour, true},       {ZELSettingKind::Whole, true},
      {ZELSettingKind::Real, false},  {ZELSettingKind::PreciseReal, false},
  };
  for (const auto& k : kinds) {
    const ZELSettingRow* row = nullptr;
    for (const ZELSettingRow& r : ZELSettingRows())
      if (r.kind == k.kind && row == nullptr) row = &r;
    ASSERT_NE(row, nullptr);
    SCOPED_TRACE(row->name);
    EXPECT_EQ(ZELWholeNumbered(k.kind), k.whole);
    const double fraction = row->typed.low + 0.5;
    ASSERT_TRUE(row->typed.Holds(fraction) && row->held.Holds(fraction));
    const std::string text = ZELShownSetting(*row, fraction);

    std::string refusal;
    const std::optional<double> read = ZELReadSetting(row->id, text, refusal);
    EXPECT_EQ(read.has_value(), !k.whole) << refusal;
    if (k.whole) {
      EXPECT_EQ(refusal, std::string("the ") + row->name + " is a whole number, not " + text);
    }

    QLineEdit edit;
    edit.setText(QString::fromStdString(text));
    double exchanged = -1;
    if (k.whole) prompter.Expect(kParseInt);
    EXPECT_EQ(ExchangeSetting(&edit, row->id, exchanged, nullptr), !k.whole);
    if (!k.whole) {
      EXPECT_EQ(exchanged, fraction);
    }
    EXPECT_TRUE(prompter.script.empty()) << "no refusal";
  }
}

}  // namespace
