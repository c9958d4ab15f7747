// The stored settings: their encoding in the settings store, the factory
// defaults, Apply on a real engine, and the mat unit conversions.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTextStream>

#include <map>
#include <set>
#include <string>

#include "app/core/StoredSettings.h"
#include "app/dialogs/SettingsDialog.h"
#include "app/document/ZELDoc.h"
#include "engine/ZEL.h"
#include "platform/CVGSettings.h"

namespace {

QSettings Store() { return QSettings("Brelmont, Inc.", "Zovrin Tavo 3D CX"); }

// Every test starts from an empty store in the process's private folder.
class StoredSettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Store().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    Store().clear();
  }
};

int Packed(int r, int g, int b) { return r + 256 * g + 65536 * b; }

// The factory table, written out on its own.
void ExpectFactoryDefaults(const StoredSettings& s) {
  EXPECT_EQ(s.backgroundThreshold, 1.5f);
  EXPECT_EQ(s.colourNormalisation, 1);
  EXPECT_EQ(s.subsampledImages, 1);
  EXPECT_EQ(s.decimationThreshold, 2.0);
  EXPECT_EQ(s.maxTriangles, 4000);
  EXPECT_EQ(s.maxSurfaceError, 0.0f);
  EXPECT_EQ(s.autoMerge, 1);
  EXPECT_EQ(s.textureMapSize, 768);
  EXPECT_EQ(s.toneCorrection, 1);
  EXPECT_EQ(s.textureBoosting, 1);
  EXPECT_EQ(s.textureQuality, 90);
  EXPECT_EQ(s.geometryQuality, 90);
  EXPECT_EQ(s.maskColour, Packed(0, 0, 255));
  EXPECT_EQ(s.lineColour, Packed(255, 255, 255));
  EXPECT_EQ(s.solidColour, Packed(224, 224, 224));
  EXPECT_EQ(s.clipPlaneColour, Packed(128, 128, 255));
  EXPECT_EQ(s.backgroundColour, Packed(0, 0, 0));
  EXPECT_EQ(s.autoScroll, 1);
}

}  // namespace

TEST_F(StoredSettingsTest, RealsAndFlagsAreEncodedAsStored) {
  WriteProfileInt("Settings", "DetectBackgroundThreshold", 98304);
  WriteProfileInt("Settings", "TextureBoosting", 2);  // only exactly 1 is on
  WriteProfileInt("Settings", "SubsampleImage", 1);
  StoredSettings s;
  s.subsampledImages = 0;
  s.ReadFromRegistry();
  EXPECT_EQ(s.backgroundThreshold, 1.5f);
  EXPECT_EQ(s.textureBoosting, 0);
  EXPECT_EQ(s.subsampledImages, 1);

  s.backgroundThreshold = 0.3f;
  s.decimationThreshold = -2.75;  // truncated toward zero, read back signed
  s.WriteToRegistry();
  EXPECT_EQ(GetProfileInt("Settings", "DetectBackgroundThreshold", 0), 19660);
  EXPECT_EQ(GetProfileInt("Settings", "DecimationThreshold", 0), -180224);
  StoredSettings back;
  back.ReadFromRegistry();
  EXPECT_EQ(back.decimationThreshold, -2.75);

  // Values beyond the 32-bit range are clamped rather than wrapped.
  EXPECT_EQ(StoreReal(1e12), 2147483647);
  EXPECT_EQ(StoreReal(-1e12), -2147483647 - 1);
  EXPECT_EQ(StoreReal(0.3f), 19660);
}

TEST_F(StoredSettingsTest, AnEmptyStoreGivesTheEngineItsFactorySettings) {
  StoredSettings s;
  s.LoadDefaults();
  s.ReadFromRegistry();
  ExpectFactoryDefaults(s);

  // Building the document on an engine whose settings were changed.
  ZEL engine;
  engine.SetBackgroundThreshold(7.0f);
  engine.SetMaxTriangles(100);
  engine.SetLineColour(1, 2, 3);
  engine.SetColourNormalisation(false);
  LoadEngineSettings(engine);
  ExpectFactoryDefaults(StoredSettings::FromEngine(engine));
}

TEST_F(StoredSettingsTest, WrittenValuesReadBackAndTheFileHoldsExactlyTheKeys) {
  StoredSettings written;
  written.backgroundThreshold = 2.25f;
  written.colourNormalisation = 0;
  written.subsampledImages = 0;
  written.decimationThreshold = 12.5;
  written.maxTriangles = 9000;
  written.maxSurfaceError = 0.125f;
  written.autoMerge = 0;
  written.textureMapSize = 1024;
  written.toneCorrection = 0;
  written.textureBoosting = 0;
  written.textureQuality = 55;
  written.geometryQuality = 66;
  written.autoScroll = 0;
  written.maskColour = Packed(255, 0, 0);
  written.lineColour = Packed(1, 2, 3);
  written.solidColour = Packed(10, 20, 30);
  written.clipPlaneColour = Packed(200, 100, 50);
  written.backgroundColour = Packed(0, 64, 0);
  written.WriteToRegistry();
  WriteShowWelcomeDialog(false);

  StoredSettings read;
  read.ReadFromRegistry();
  EXPECT_EQ(read.backgroundThreshold, 2.25f);
  EXPECT_EQ(read.colourNormalisation, 0);
  EXPECT_EQ(read.subsampledImages, 0);
  EXPECT_EQ(read.decimationThreshold, 12.5);
  EXPECT_EQ(read.maxTriangles, 9000);
  EXPECT_EQ(read.maxSurfaceError, 0.125f);
  EXPECT_EQ(read.autoMerge, 0);
  EXPECT_EQ(read.textureMapSize, 1024);
  EXPECT_EQ(read.toneCorrection, 0);
  EXPECT_EQ(read.textureBoosting, 0);
  EXPECT_EQ(read.textureQuality, 55);
  EXPECT_EQ(read.geometryQuality, 66);
  EXPECT_EQ(read.autoScroll, 0);
  EXPECT_EQ(read.maskColour, 255);
  EXPECT_EQ(read.lineColour, Packed(1, 2, 3));
  EXPECT_EQ(read.solidColour, Packed(10, 20, 30));
  EXPECT_EQ(read.clipPlaneColour, Packed(200, 100, 50));
  EXPECT_EQ(read.backgroundColour, 64 * 256);
  EXPECT_FALSE(ReadShowWelcomeDialog());

  // The configuration file, read as text.
  const QString path = Store().fileName();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::string section;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty()) continue;
    if (line.startsWith('[')) {
      section = line.mid(1, line.size() - 2).toStdString();
      continue;
    }
    const auto equals = line.indexOf('=');
    ASSERT_GT(equals, 0) << line.toStdString();
    sections[section][line.left(equals).toStdString()] = line.mid(equals + 1).toStdString();
  }
  std::set<std::string> keys;
  for (const auto& [key, value] : sections["Settings"]) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"DetectBackgroundThreshold", "NormalisedColour", "SubsampleImage",
                                         "DecimationThreshold", "MaxTriangles", "MaxSurfaceError", "AutoMerge",
                                         "TextureMapSize", "TextureToneCorrection", "TextureBoosting",
                                         "TextureQuality", "GeomQuality", "MaskColour", "LineColour",
                                         "SolidColour", "ClipPlaneColour", "BackgroundColour", "AutoScroll"}));
  EXPECT_EQ(sections["Settings"]["DetectBackgroundThreshold"], "147456");
  EXPECT_EQ(sections["Settings"]["MaskColour"], "255");
  EXPECT_EQ(sections["Usage"], (std::map<std::string, std::string>{{"ShowWelcomeDialog", "false"}}));
  EXPECT_EQ(sections.size(), 2u);
}

TEST_F(StoredSettingsTest, ApplyChangesOnlyWhatDiffersOnARealEngine) {
  ZEL engine;
  EXPECT_FALSE(StoredSettings::FromEngine(engine).Apply(engine));

  StoredSettings threshold = StoredSettings::FromEngine(engine);
  threshold.backgroundThreshold = 4.5f;
  EXPECT_TRUE(threshold.Apply(engine));
  EXPECT_EQ(engine.GetBackgroundThreshold(), 4.5f);
  EXPECT_FALSE(threshold.Apply(engine));

  StoredSettings colour = StoredSettings::FromEngine(engine);
  colour.solidColour = Packed(12, 34, 56);
  EXPECT_TRUE(colour.Apply(engine));
  EXPECT_EQ(engine.GetSolidColour(), Packed(12, 34, 56));

  // The automatic-alignment value never reaches the engine, not even from
  // the store when the document is built.
  WriteProfileInt("Settings", "AutoMerge", 0);
  StoredSettings merge = StoredSettings::FromEngine(engine);
  merge.ReadFromRegistry();
  EXPECT_EQ(merge.autoMerge, 0);
  EXPECT_FALSE(merge.Apply(engine));
  LoadEngineSettings(engine);
  EXPECT_TRUE(engine.GetAutoMerge());

  // Automatic scrolling is written at once and is no engine change.
  WriteProfileInt("Settings", "AutoScroll", 1);
  StoredSettings scroll = StoredSettings::FromEngine(engine);
  scroll.autoScroll = 0;
  EXPECT_FALSE(scroll.Apply(engine));
  EXPECT_EQ(GetProfileInt("Settings", "AutoScroll", -1), 0);
}

TEST_F(StoredSettingsTest, TheDocumentCarriesTheSettingsBetweenRunsAndResetsThem) {
  {
    CZELDoc doc;
    doc.GetEngine().SetTextureMapSize(1200);
    doc.GetEngine().SetMaskColour(255, 0, 0);
  }
  EXPECT_EQ(GetProfileInt("Settings", "TextureMapSize", 0), 1200);
  CZELDoc next;
  EXPECT_EQ(next.GetEngine().GetTextureMapSize(), 1200);
  EXPECT_EQ(next.GetEngine().GetMaskColour(), 255);
  EXPECT_FALSE(next.IsModified());

  EXPECT_TRUE(next.ResetSettings());
  EXPECT_TRUE(next.IsModified());
  EXPECT_EQ(next.GetEngine().GetTextureMapSize(), 768);
  EXPECT_FALSE(next.ResetSettings());
  EXPECT_FALSE(next.IsModified());
}

TEST(MatUnits, ConversionsBetweenMillimetresAndInches) {
  EXPECT_DOUBLE_EQ(MillimetresToInches(100.0), 3.937);
  EXPECT_EQ(InchesToMillimetres(3.937), 100.0);
  const struct {
    double inches, mm;
  } toMillimetres[] = {{1.0, 25.4}, {6.0, 152.4}, {0.5, 12.7}, {3.937, 100.0}};
  for (const auto& c : toMillimetres) EXPECT_EQ(InchesToMillimetres(c.inches), c.mm) << c.inches;
  // Switching twice returns the starting length.
  for (double mm : {100.0, 25.4, 152.4, 50.0, 250.0, 12.7})
    EXPECT_EQ(InchesToMillimetres(MillimetresToInches(mm)), mm) << mm;
}

TEST_F(StoredSettingsTest, FourInchesInTheDialogGiveTheEngineItsLengthInMillimetres) {
  ZEL engine;
  CSettingsDialog dialog(engine);
  dialog.OnInitDialog();
  auto* units = dialog.findChild<QComboBox*>("5065");
  auto* length = dialog.findChild<QLineEdit*>("5056");
  ASSERT_TRUE(units && length);
  EXPECT_EQ(length->text(), "100");
  units->setCurrentIndex(1);
  EXPECT_EQ(length->text(), "3.937");
  length->setText("1");
  units->setCurrentIndex(0);
  EXPECT_EQ(length->text(), "25.4");
  units->setCurrentIndex(1);
  length->setText("4");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.Apply(engine));
  EXPECT_DOUBLE_EQ(engine.GetMatUnits(), 101.6);
}
