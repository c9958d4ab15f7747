// The stored settings: their encoding in the settings store, the factory
// defaults, Apply on a real engine, and the mat unit conversions.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QTextStream>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/core/StoredSettings.h"
#include "app/dialogs/SettingsDialog.h"
#include "app/document/ZELDoc.h"
#include "engine/ZEL.h"
#include "platform/CVGSettings.h"
#include "tests/support/ScratchFolder.h"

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
  s.WriteToRegistry();
  EXPECT_EQ(GetProfileInt("Settings", "DetectBackgroundThreshold", 0), 19660);
  // Read back as written, not as 19660 / 65536 = 0.29998779.
  StoredSettings back;
  EXPECT_TRUE(back.ReadFromRegistry().empty());
  EXPECT_EQ(back.backgroundThreshold, 0.3f);

  // Truncated toward zero, and read back signed: a stored value below the
  // range is refused with the real it stands for.
  EXPECT_EQ(StoreReal(-2.75), -180224);
  EXPECT_EQ(LoadReal(-180224), -2.75);
  WriteProfileInt("Settings", "DecimationThreshold", -180224);
  back.decimationThreshold = 3.5;
  const std::vector<RefusedSetting> refused = back.ReadFromRegistry();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].reason, "stands for -2.75, outside 0 to 1000");
  EXPECT_EQ(back.decimationThreshold, 3.5);

  // Values beyond the 32-bit range are clamped rather than wrapped.
  EXPECT_EQ(StoreReal(1e12), 2147483647);
  EXPECT_EQ(StoreReal(-1e12), -2147483647 - 1);
  EXPECT_EQ(StoreReal(0.3f), 19660);
  // Each stored integer reads back as the real with the fewest digits that
  // is stored as it: the exact quotient when nothing shorter is.
  const struct {
    int stored;
    double real;
  } loads[] = {{0, 0.0},       {1, 0.00002},    {-1, -0.00002}, {19660, 0.3},      {6553, 0.1},
               {65535, 0.99999}, {65536, 1.0}, {98304, 1.5},    {655361, 10.00002}, {2184531, 33.3333}};
  for (const auto& l : loads) {
    EXPECT_EQ(LoadReal(l.stored), l.real) << l.stored;
    EXPECT_EQ(StoreReal(LoadReal(l.stored)), l.stored) << l.stored;
    EXPECT_EQ(StoreReal(LoadRealFloat(l.stored)), l.stored) << l.stored;
  }
  EXPECT_EQ(LoadReal(2147483647), 2147483647 / 65536.0);
  // Every stored integer of the real ranges comes back to itself.
  for (int stored = -70000; stored <= 6600000; stored += 61) {
    ASSERT_EQ(StoreReal(LoadReal(stored)), stored);
    ASSERT_EQ(StoreReal(LoadRealFloat(stored)), stored);
  }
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

// Every stored key with values outside its range: the factory value is used, the stored text is refused once, and the store
// keeps that text until the user gives the setting another value.
TEST_F(StoredSettingsTest, StoredValuesOutsideTheirRangesFallBackToTheirDefaults) {
  struct Key {
    const char* name;
    const char* below;  // null for flags: any whole number is a flag
    const char* above;
  };
  const Key keys[] = {
      {"DetectBackgroundThreshold", "-1", "16384001"},  // just past 0 and 250
      {"DecimationThreshold", "-1", "65536001"},        // just past 0 and 1000
      {"MaxTriangles", "0", "2147483648"},
      {"MaxSurfaceError", "-1", "65537"},               // just past 0 and 1
      {"TextureMapSize", "31", "8193"},
      {"TextureQuality", "0", "101"},
      {"GeomQuality", "-5", "99999999999999999999"},
      {"MaskColour", "-1", "16777216"},
      {"LineColour", "-2147483648", "2147483647"},
      {"SolidColour", "-1", "16777216"},
      {"ClipPlaneColour", "-1", "16777216"},
      {"BackgroundColour", "-1", "16777216"},
      {"NormalisedColour", nullptr, nullptr},
      {"SubsampleImage", nullptr, nullptr},
      {"AutoMerge", nullptr, nullptr},
      {"TextureToneCorrection", nullptr, nullptr},
      {"TextureBoosting", nullptr, nullptr},
      {"AutoScroll", nullptr, nullptr},
  };
  StoredSettings factory;
  factory.LoadDefaults();
  for (const Key& key : keys) {
    std::vector<std::string> texts{"4000.5", "abc", ""};
    if (key.below) texts.insert(texts.end(), {key.below, key.above});
    Store().clear();
    // The store is read from memory: its file is written once per key.
    ProfileWrites once;
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(key.name) + "=" + text);
      WriteProfileString("Settings", key.name, text);
      StoredSettings s = factory;
      const std::vector<RefusedSetting> refused = s.ReadFromRegistry();
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].key, key.name);
      EXPECT_EQ(refused[0].text, text);
      const std::string reason = text.empty()                        ? "is empty"
                                 : text == "abc" || text == "4000.5" ? "is not a whole number"
                                                                     : "outside ";
      EXPECT_NE(refused[0].reason.find(reason), std::string::npos) << refused[0].reason;
      ExpectFactoryDefaults(s);
      if (text != texts.back()) continue;

      // The engine starts and ends with the factory value, as the document
      // builds and leaves it; the stored text stays, the others are written.
      ZEL engine;
      LoadEngineSettings(engine);
      ExpectFactoryDefaults(StoredSettings::FromEngine(engine));
      EXPECT_FALSE(StoreEngineSettings(engine));
      EXPECT_EQ(GetProfileText("Settings", key.name), text);
      const char* other = std::string(key.name) == "MaxTriangles" ? "TextureMapSize" : "MaxTriangles";
      EXPECT_EQ(GetProfileText("Settings", other), std::string(other) == "MaxTriangles" ? "4000" : "768");
    }
  }
  // A flag is on only at exactly 1, and any other whole number is off.
  for (const char* text : {"2", "-1", "0"}) {
    Store().clear();
    WriteProfileString("Settings", "TextureBoosting", text);
    StoredSettings s;
    EXPECT_TRUE(s.ReadFromRegistry().empty()) << text;
    EXPECT_EQ(s.textureBoosting, 0) << text;
  }
  // The edges of each range are taken.
  Store().clear();
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, int>>{{"DetectBackgroundThreshold", 16384000}, {"DecimationThreshold", 0},
                                                {"MaxTriangles", 2147483647}, {"MaxSurfaceError", 65536},
                                                {"TextureMapSize", 8192}, {"TextureQuality", 1},
                                                {"GeomQuality", 100}, {"MaskColour", 16777215}})
    WriteProfileInt("Settings", key, value);
  StoredSettings edges;
  EXPECT_TRUE(edges.ReadFromRegistry().empty());
  EXPECT_EQ(edges.backgroundThreshold, 250.0f);
  EXPECT_EQ(edges.decimationThreshold, 0.0);
  EXPECT_EQ(edges.maxTriangles, 2147483647);
  EXPECT_EQ(edges.maxSurfaceError, 1.0f);
  EXPECT_EQ(edges.textureMapSize, 8192);
  EXPECT_EQ(edges.textureQuality, 1);
  EXPECT_EQ(edges.geometryQuality, 100);
  EXPECT_EQ(edges.maskColour, 16777215);
}

TEST_F(StoredSettingsTest, ARefusedValueIsReportedOnceAndKeptUntilTheUserChangesIt) {
  WriteProfileString("Settings", "MaxTriangles", "0");
  WriteProfileString("Settings", "GL_RENDER_SOFTWARE", "on");
  ::testing::internal::CaptureStderr();
  ZEL engine;
  LoadEngineSettings(engine);
  LoadEngineSettings(engine);
  EXPECT_FALSE(ReadGLRenderSoftware());
  EXPECT_FALSE(ReadGLRenderSoftware());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine.GetMaxTriangles(), 4000);
  const std::string maxTriangles = "tavo3d: the stored setting Settings/MaxTriangles \"0\" is outside 1 to 2147483647; "
                                   "4000 is used (" + ProfilePath() + ")\n";
  const std::string software =
      "tavo3d: the stored setting Settings/GL_RENDER_SOFTWARE \"on\" is not a whole number; 0 is used (" +
      ProfilePath() + ")\n";
  EXPECT_EQ(said, maxTriangles + software);

  // Storing the engine's settings leaves the refused text alone until the
  // setting takes another value.
  EXPECT_FALSE(StoreEngineSettings(engine));
  EXPECT_EQ(GetProfileText("Settings", "MaxTriangles"), "0");
  engine.SetMaxTriangles(5000);
  EXPECT_FALSE(StoreEngineSettings(engine));
  EXPECT_EQ(GetProfileText("Settings", "MaxTriangles"), "5000");
  engine.SetMaxTriangles(4000);
  EXPECT_FALSE(StoreEngineSettings(engine));
  EXPECT_EQ(GetProfileText("Settings", "MaxTriangles"), "4000");
}

namespace {

// One engine setting as the document stores it and reads it back.
struct EngineSetting {
  const char* key;
  void (*set)(ZEL&, double);
  double (*get)(const ZEL&);
};

const EngineSetting kEngineSettings[] = {
    {"DetectBackgroundThreshold", [](ZEL& e, double v) { e.SetBackgroundThreshold(static_cast<float>(v)); },
     [](const ZEL& e) { return static_cast<double>(e.GetBackgroundThreshold()); }},
    {"DecimationThreshold", [](ZEL& e, double v) { e.SetDecimationThreshold(v); },
     [](const ZEL& e) { return e.GetDecimationThreshold(); }},
    {"MaxTriangles", [](ZEL& e, double v) { e.SetMaxTriangles(static_cast<int>(v)); },
     [](const ZEL& e) { return static_cast<double>(e.GetMaxTriangles()); }},
    {"MaxSurfaceError", [](ZEL& e, double v) { e.SetMaxSurfaceError(static_cast<float>(v)); },
     [](const ZEL& e) { return static_cast<double>(e.GetMaxSurfaceError()); }},
    {"TextureMapSize", [](ZEL& e, double v) { e.SetTextureMapSize(static_cast<int>(v)); },
     [](const ZEL& e) { return static_cast<double>(e.GetTextureMapSize()); }},
    {"TextureQuality", [](ZEL& e, double v) { e.SetTextureQuality(static_cast<int>(v)); },
     [](const ZEL& e) { return static_cast<double>(e.GetTextureQuality()); }},
    {"GeomQuality", [](ZEL& e, double v) { e.SetGeometryQuality(static_cast<int>(v)); },
     [](const ZEL& e) { return static_cast<double>(e.GetGeometryQuality()); }},
    {"LineColour",
     [](ZEL& e, double v) {
       const int packed = static_cast<int>(v);
       e.SetLineColour(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
     },
     [](const ZEL& e) { return static_cast<double>(e.GetLineColour()); }},
};

const EngineSetting& Setting(const std::string& key) {
  for (const EngineSetting& s : kEngineSettings)
    if (key == s.key) return s;
  throw std::invalid_argument(key);
}

// What the next start of the program says about the store, and the engine
// it builds.
std::string NextStart(ZEL& engine) {
  CloseProfile();
  ::testing::internal::CaptureStderr();
  LoadEngineSettings(engine);
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace

// Every value the program may hold when it ends (the settings dialog's
// edges, a project's texture map size, the marker clusters' decimation
// threshold trunc(1.25 e + 1), reals typed with a few decimals) is stored
// and comes back at the next start without a word and unchanged.
TEST_F(StoredSettingsTest, EveryValueTheProgramStoresReadsBackUnchangedAtItsNextStart) {
  const struct {
    const char* key;
    double value;
  } written[] = {
      {"DetectBackgroundThreshold", 0}, {"DetectBackgroundThreshold", 10}, {"DetectBackgroundThreshold", 0.3},
      {"DetectBackgroundThreshold", 7.1}, {"DetectBackgroundThreshold", 2.25},
      {"DecimationThreshold", 1}, {"DecimationThreshold", 100}, {"DecimationThreshold", 3},
      {"DecimationThreshold", 12}, {"DecimationThreshold", 12.5}, {"DecimationThreshold", 33.3333},
      {"DecimationThreshold", 1.1},
      {"MaxTriangles", 32}, {"MaxTriangles", 16000},
      {"MaxSurfaceError", 0}, {"MaxSurfaceError", 0.1}, {"MaxSurfaceError", 0.5}, {"MaxSurfaceError", 1},
      {"MaxSurfaceError", 0.0001},
      {"TextureMapSize", 32}, {"TextureMapSize", 1600}, {"TextureMapSize", 2048}, {"TextureMapSize", 8192},
      {"TextureQuality", 1}, {"TextureQuality", 100}, {"GeomQuality", 1}, {"GeomQuality", 100},
      {"LineColour", 0}, {"LineColour", 0xFFFFFF},
  };
  for (const auto& w : written) {
    SCOPED_TRACE(std::string(w.key) + " " + std::to_string(w.value));
    const EngineSetting& setting = Setting(w.key);
    Store().clear();
    {
      ZEL ending;
      setting.set(ending, w.value);
      EXPECT_FALSE(StoreEngineSettings(ending));
    }
    EXPECT_TRUE(GetProfileText("Settings", w.key));
    ZEL next;
    EXPECT_EQ(NextStart(next), "");
    // As the engine holds the value it was given.
    ZEL expected;
    setting.set(expected, w.value);
    EXPECT_EQ(setting.get(next), setting.get(expected));
  }
}

// A project's texture map size, beyond the dialog's 1600, is stored when
// the program ends with the project open, and the next start takes it
// without a word.
TEST_F(StoredSettingsTest, AProjectsTextureMapSizeOutlivesTheRun) {
  ScratchFolder scratch{"tavo-stored-settings"};
  for (int size : {2048, 8192}) {
    SCOPED_TRACE(size);
    Store().clear();
    const auto project = scratch.path / ("map" + std::to_string(size) + ".zel");
    {
      ZEL saving;
      saving.SetTextureMapSize(size);
      saving.SaveProject(project);
    }
    {
      CZELDoc doc;
      ASSERT_TRUE(doc.OnOpenDocument(project));
      EXPECT_EQ(doc.GetEngine().GetTextureMapSize(), size);
    }
    CloseProfile();
    ::testing::internal::CaptureStderr();
    const CZELDoc next;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(next.GetEngine().GetTextureMapSize(), size);
  }
}

// A project can bring values that the store does not take (the project
// reader takes any positive size or finite real): they are not written, the
// store keeps what it held, and the next start reads that without a word.
TEST_F(StoredSettingsTest, AValueOutsideItsKeysRangeIsNotStored) {
  const struct {
    const char* key;
    double held, outside;
  } cases[] = {
      {"TextureMapSize", 1024, 10000},         {"TextureMapSize", 1024, 16},
      {"MaxSurfaceError", 0.25, 2.0},          {"DecimationThreshold", 12.5, -2.75},
      {"DecimationThreshold", 12.5, 1500},     {"DecimationThreshold", 12.5, -0.4},
      {"DetectBackgroundThreshold", 2.5, 300}, {"MaxTriangles", 5000, -20000},
      {"TextureQuality", 50, 150},             {"DecimationThreshold", 12.5, std::nan("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.outside));
    const EngineSetting& setting = Setting(c.key);
    Store().clear();
    ZEL engine;
    setting.set(engine, c.held);
    EXPECT_FALSE(StoreEngineSettings(engine));
    const std::optional<std::string> held = GetProfileText("Settings", c.key);
    ASSERT_TRUE(held);
    setting.set(engine, c.outside);
    EXPECT_FALSE(StoreEngineSettings(engine));
    EXPECT_EQ(GetProfileText("Settings", c.key), held);
    ZEL next;
    EXPECT_EQ(NextStart(next), "");
    ZEL expected;
    setting.set(expected, c.held);
    EXPECT_EQ(setting.get(next), setting.get(expected));
  }
}

// A stored surface error above 1, which the wireframe stage would refuse
// at every step, is refused when read: the factory 0 is used.
TEST_F(StoredSettingsTest, ASurfaceErrorAboveOneIsRefusedWhenRead) {
  WriteProfileInt("Settings", "MaxSurfaceError", 131072);
  ZEL engine;
  engine.SetMaxSurfaceError(0.75f);
  EXPECT_EQ(NextStart(engine), "tavo3d: the stored setting Settings/MaxSurfaceError \"131072\" stands for 2, outside "
                               "0 to 1; 0 is used (" + ProfilePath() + ")\n");
  EXPECT_EQ(engine.GetMaxSurfaceError(), 0.0f);
}

// A refused value is quoted short and escaped, and its line goes out whole:
// a NUL in the stored text (written in the file as \0) cuts nothing, and a
// value of a megabyte shows its first 200 characters.
TEST_F(StoredSettingsTest, ARefusedValueIsQuotedShortAndEscapedOnAWholeLine) {
  const QString path = Store().fileName();
  CloseProfile();
  {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string megabyte(1 << 20, '7');
    const std::string text =
        "[Settings]\nMaxTriangles=40\\0 00\nTextureQuality=" + megabyte + "\nGeomQuality=\\x1b[2J\n";
    ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())), static_cast<qint64>(text.size()));
  }
  ZEL engine;
  const std::string said = NextStart(engine);
  const std::string at = " is used (" + ProfilePath() + ")\n";
  EXPECT_EQ(said, "tavo3d: the stored setting Settings/MaxTriangles \"40\\x00 00\" is not a whole number; 4000" + at +
                      "tavo3d: the stored setting Settings/TextureQuality \"" + std::string(200, '7') +
                      "\u2026\" is outside 1 to 100; 90" + at +
                      "tavo3d: the stored setting Settings/GeomQuality \"\\x1B[2J\" is not a whole number; 90" + at);
  EXPECT_EQ(engine.GetMaxTriangles(), 4000);
  EXPECT_EQ(engine.GetTextureQuality(), 90);
  EXPECT_EQ(engine.GetGeometryQuality(), 90);
}

// A settings file the store cannot parse (4 KB of binary bytes) is
// replaced by the values at the first write, and no write says that the
// settings could not be stored: each rewrites the file, however quickly it
// follows the one before (with the same length, the new file took the
// inode the last one freed within one tick of the file clock, and looked
// unwritten).
TEST_F(StoredSettingsTest, WritesOverABinarySettingsFileSayNothing) {
  const QString path = Store().fileName();
  CloseProfile();
  {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    std::string bytes(4096, '\0');
    unsigned state = 12345;
    for (char& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = static_cast<char>(state >> 24);
    }
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
  }
  ZEL engine;
  NextStart(engine);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    engine.SetMaxTriangles(i % 2 == 0 ? 5000 : 6000);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(StoreEngineSettings(engine));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_FALSE(TakeProfileWriteFailure());
  // The file holds the last values, and the next start reads them silently.
  ZEL next;
  EXPECT_EQ(NextStart(next), "");
  EXPECT_EQ(next.GetMaxTriangles(), 6000);
  EXPECT_EQ(GetProfileText("Settings", "TextureMapSize"), "768");
}
