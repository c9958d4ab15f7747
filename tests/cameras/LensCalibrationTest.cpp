// Lens calibration data: identities, the [CALIB_ITEM] block, staging and
// applying, calibration files and the corrected copies.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cameras/ZELCalibrationData.h"
#include "core/CVGException.h"
#include "core/CVGFileFailure.h"
#include "core/CVGRandom.h"
#include "tests/support/CameraInfoFixtures.h"
#include "tests/support/FileText.h"

using Item = ZELCalibrationData::ZELFixedIntrinsics;
using Items = ZELCalibrationData::ItemList;
using camerainfo_test::TempDir;

// Hands out the object's own map by reference, so a test can plant entries without correcting any
// picture. The reference is valid only while data lives.
struct ZELCalibrationDataTestAccess {
  static auto& CorrectedCopies(ZELCalibrationData& data) { return data.correctedCopies; }
};

namespace {

// A std::string must not be built from a null pointer. The marker also keeps a null string apart
// from an empty one, so a comparison with "" fails on null.
std::string TextOrNull(const CVGString& s) { return s.CStr() != nullptr ? s.CStr() : "<null>"; }

// The order is that of the records in a written item, CALIB_F to CALIB_RESCALE.
// EveryValueIsCheckedAgainstItsRecord turns a record's place in its key table into an index here,
// so both orders must change together.
std::vector<double> Fields(const Item& item) {
  return {item.f, item.aspect, item.k1, item.k2, item.x0, item.y0, item.exifF, item.k1Norm, item.k2Norm,
          item.rescale};
}

// Each field depends on base in its own way, so swapped fields or items show up. Base 2 gives f 2,
// aspect 1.02, k1 -0.002, k2 0.00002, exifF 14 and rescale 1.04. For small positive bases the
// values stay inside the ranges the reader accepts.
Item MakeItem(double base) {
  Item item;
  item.f = base;
  item.aspect = 1 + base / 100;
  item.k1 = -base / 1000;
  item.k2 = base / 1e5;
  item.x0 = 0.5 + base / 1e4;
  item.y0 = 0.5 - base / 1e4;
  item.exifF = base * 7;
  item.k1Norm = -0.01 * base;
  item.k2Norm = 0.001 * base;
  item.rescale = 1 + base / 50;
  return item;
}

Items MakeItems(std::initializer_list<double> bases) {
  Items items;
  for (double b : bases) items.push_back(MakeItem(b));
  return items;
}

// WriteItems takes the staged set while there is one and the active set otherwise, so the same
// call serves before and after ApplyCalibration.
std::string Written(const ZELCalibrationData& data) {
  std::ostringstream out;
  data.WriteItems(out);
  return out.str();
}

// A successful read makes the block the active calibration at once; no ApplyCalibration call is
// needed after it. A refused one throws out of here.
void Read(ZELCalibrationData& data, const std::string& text) {
  std::istringstream in(text);
  data.ReadItems(in);
}

// A whole block as the writer writes it.
std::string Block(const char* identity, int width, int height, const Items& items) {
  ZELCalibrationData data;
  // Staging is enough, since the writer prefers the staged set.
  data.StageCalibration(identity, width, height, items);
  return Written(data);
}

// text with the value of the n-th line of key (0 first) replaced.
std::string WithValue(std::string text, const std::string& key, int n, const std::string& value) {
  std::size_t at = 0;
  for (int k = 0; k <= n; ++k) {
    // The colon and blank belong to the search, so CALIB_K1 does not stop at CALIB_K1_NORM. Later
    // rounds start one past the previous hit: n = 1 reaches the record of the second item.
    at = text.find(key + ": ", k == 0 ? 0 : at + 1);
    // With fewer than n + 1 such lines the text comes back unchanged.
    if (at == std::string::npos) return text;
  }
  // Skips the key and its ": ". For a line "CALIB_F: 2" at position 0 the value starts at 7 + 2 =
  // 9; replacing stops before the newline, so the line stays ended.
  const std::size_t from = at + key.size() + 2;
  return text.replace(from, text.find('\n', from) - from, value);
}

// The other fields keep their defaults, among them aspect 1, centre 0.5 / 0.5 and rescale 1, which
// the reader accepts.
Items OneItemWithF(double f) {
  Item item;
  item.f = f;
  Items items;
  items.push_back(item);
  return items;
}

// The whole message must match. An exception of another type is not caught here and fails the test
// through the framework.
void ExpectThrowsText(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const CVGException& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// ---- identities ---------------------------------------------------------------

TEST(CalibrationIdentity, BuildSplitTables) {
  // The arguments are make then model, but the text puts the model first, both in capitals. The
  // parentheses stay even around an empty make, and null counts as empty.
  EXPECT_EQ(TextOrNull(BuildCalibrationIdentity("Acme", "X 100")), "X 100 (ACME)");
  EXPECT_EQ(TextOrNull(BuildCalibrationIdentity("nikon corporation", "e995")), "E995 (NIKON CORPORATION)");
  EXPECT_EQ(TextOrNull(BuildCalibrationIdentity("", "")), " ()");
  EXPECT_EQ(TextOrNull(BuildCalibrationIdentity(nullptr, "m")), "M ()");

  struct Case {
    const char* identity;
    const char* make;
    const char* model;
  };
  // The last "(" starts the make: "A (B) (C)" splits into "A (B)" and "C". A missing ")" is
  // tolerated and text after it is dropped; without any "(" the whole text is the model.
  const Case cases[] = {
      {"X 100 (ACME)", "ACME", "X 100"},
      {"X 100", "", "X 100"},
      {"(ACME)", "ACME", ""},
      {"X(ACME)", "ACME", ""},  // the character before "(" is taken as the blank
      {"X 100 (ACME", "ACME", "X 100"},
      {"X 100 (ACME) tail", "ACME", "X 100"},
      {"A (B) (C)", "C", "A (B)"},
      {"", "", ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // The stale values prove that both results are overwritten even when a part is absent, as the
    // make is in "X 100".
    CVGString make("stale"), model("stale");
    SplitCalibrationIdentity(c.identity, make, model);
    EXPECT_EQ(TextOrNull(make), c.make) << (c.identity ? c.identity : "null");
    EXPECT_EQ(TextOrNull(model), c.model) << (c.identity ? c.identity : "null");
  }
}

TEST(CalibrationIdentity, MatchTables) {
  struct Case {
    const char* a;
    const char* b;
    bool make;
    bool model;
  };
  // Makes match when one is the beginning of the other, models when one is the end of the other,
  // in both cases ignoring capitals. So "X 100" and "X 1000" agree as makes but not as models. An
  // empty text matches only an empty or null one.
  const Case cases[] = {
      {"ACME", "Acme Corp", true, false},
      {"X 100", "Model X 100", false, true},
      {"x 100", "X 100", true, true},
      {"X 100", "X 1000", true, false},
      {"Canon", "Nikon", false, false},
      {"", "", true, true},
      {"", "a", false, false},
      {"a", "", false, false},
      {nullptr, "", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeMatches(c.a, c.b), c.make) << (c.a ? c.a : "null") << " / " << c.b;
    // The longer text may stand on either side, so each pair is tried in both orders.
    EXPECT_EQ(MakeMatches(c.b, c.a), c.make) << "swapped";
    EXPECT_EQ(ModelMatches(c.a, c.b), c.model) << (c.a ? c.a : "null") << " / " << c.b;
    EXPECT_EQ(ModelMatches(c.b, c.a), c.model) << "swapped";
  }

  struct Same {
    const char* a;
    const char* b;
    bool same;
  };
  // Make and model are compared separately by the rules above, and both must match. Null is
  // stricter here than in the part comparisons: it equals only null, not the empty identity.
  const Same same[] = {
      {"", "", true},
      {"", "X (A)", false},
      {"X (A)", "", false},
      {nullptr, nullptr, true},
      {nullptr, "", false},
      {"X (A)", nullptr, false},
      {"X 100 (ACME)", "MODEL X 100 (ACME CORP)", true},
      {"X 100 (ACME)", "x 100 (acme)", true},
      {"X 100 (ACME)", "X 100 (NIKON)", false},
      {"X 100 (ACME)", "X 200 (ACME)", false},
  };
  for (const Same& s : same)
    EXPECT_EQ(ZELCalibrationData::SameIdentity(s.a, s.b), s.same)
        << (s.a ? s.a : "null") << " / " << (s.b ? s.b : "null");
}

// ---- rescale factors ----------------------------------------------------------

TEST(CalibrationRescale, FixedPointOnGrid) {
  // Without distortion the factor must be exactly 1, not merely close to it.
  EXPECT_EQ(ComputeRescaleFactor(0, 0), 1.0);
  for (double k1 : {-0.1, -0.05, 0.0, 0.1, 0.2, 0.3, 0.5})
    for (double k2 : {-0.02, 0.0, 0.02}) {
      // The factor g solves g * (1 + k1 * g^2 + k2 * g^4) = 1. For k1 = 0.1 and k2 = 0 that is
      // about 0.9217, since 0.9217 + 0.1 * 0.783 is 1.
      double g = ComputeRescaleFactor(k1, k2);
      EXPECT_NEAR(g * (1 + k1 * g * g + k2 * g * g * g * g), 1.0, 1e-12) << k1 << " " << k2;
    }
  // No fixed point: the iteration ends after its rounds with a number.
  EXPECT_FALSE(std::isinf(ComputeRescaleFactor(-0.5, 0)));

  // The factors are 1.02, 1.06 and 1.04, and all items must end with the largest. It stands in the
  // middle, so taking the first or the last factor would fail.
  Items items = MakeItems({1, 3, 2});
  // This copy shares its body with items until one of them is written to, which is what the
  // unifying must respect.
  Items shared = items;
  UnifyRescaleFactors(items);
  for (const Item& item : std::as_const(items)) EXPECT_EQ(item.rescale, MakeItem(3).rescale);
  EXPECT_EQ(shared[0].rescale, MakeItem(1).rescale) << "a sharer of the list keeps its values";
  Items empty;
  UnifyRescaleFactors(empty);
  EXPECT_TRUE(empty.empty());
}

// ---- the block ------------------------------------------------------------------

TEST(CalibrationBlock, ExactText) {
  ZELCalibrationData data;
  Item item;
  // These values show rounding to six significant digits and the switch to exponents: 0.123456789
  // becomes 0.123457 and 123456789 becomes 1.23457e+08. The fields left unset pin the defaults in
  // the expected text.
  item.f = 0.123456789;
  item.k1 = -1e-7;
  item.k2 = 123456789;
  item.exifF = 35;
  data.StageCalibration("X 100 (ACME)", 640, 480, Items(&item, &item + 1));
  EXPECT_EQ(Written(data),
            "CALIB_IDENTITY: \"X 100 (ACME)\"\n"
            "CALIB_WIDTH: 640\n"
            "CALIB_HEIGHT: 480\n"
            "[CALIB_ITEM]\n"
            "CALIB_F: 0.123457\n"
            "CALIB_ASPECT: 1\n"
            "CALIB_K1: -1e-07\n"
            "CALIB_K2: 1.23457e+08\n"
            "CALIB_X0: 0.5\n"
            "CALIB_Y0: 0.5\n"
            "CALIB_EXIF_F: 35\n"
            "CALIB_K1_NORM: 0\n"
            "CALIB_K2_NORM: 0\n"
            "CALIB_RESCALE: 1\n");
  // With nothing staged or active the three header lines are still written, without any item.
  ZELCalibrationData empty;
  EXPECT_EQ(Written(empty), "CALIB_IDENTITY: \"\"\nCALIB_WIDTH: 0\nCALIB_HEIGHT: 0\n");
}

// Random items written and read back equal the values rounded to six
// significant digits (rounded here by the C library in the C locale).
TEST(CalibrationBlock, RoundTripMatchesSixDigitRounding) {
  // A fixed seed gives the same items in every run, so a failure can be repeated.
  CVGRandom::Seed(1);
  Items items;
  for (int i = 0; i < 20; ++i) {
    Item item;
    double* fields[] = {&item.f,  &item.aspect, &item.k1,     &item.k2,     &item.x0,
                        &item.y0, &item.exifF,  &item.k1Norm, &item.k2Norm, &item.rescale};
    int j = 0;
    for (double* field : fields) {
      // The exponent runs from -8 to 4 and shifts by one with each field and item. Small values
      // therefore appear in exponent form, and the largest stay near 10000, well below the
      // reader's limit of a million.
      double magnitude = std::pow(10.0, (i + j++) % 13 - 8);
      *field = (static_cast<double>(CVGRandom::Next()) / CVGRandom::Max - 0.5) * 2 * magnitude;
    }
    // Focal lengths, aspect and rescale are positive in every block written.
    for (double* field : {&item.f, &item.aspect, &item.exifF, &item.rescale}) *field = std::fabs(*field);
    items.push_back(item);
  }
  ZELCalibrationData source;
  source.StageCalibration("E995 (NIKON)", 2048, 1536, items);
  std::string text = Written(source);

  ZELCalibrationData target;
  Read(target, text);
  ASSERT_TRUE(target.IsCalibrated());
  EXPECT_EQ(TextOrNull(target.ActiveIdentity()), "E995 (NIKON)");
  EXPECT_EQ(target.ActiveWidth(), 2048);
  EXPECT_EQ(target.ActiveHeight(), 1536);
  ASSERT_EQ(target.ActiveItems().size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::vector<double> want = Fields(items[i]), got = Fields(target.ActiveItems()[i]);
    for (std::size_t j = 0; j < want.size(); ++j) {
      char rounded[64];
      std::snprintf(rounded, sizeof rounded, "%.6g", want[j]);
      // Exact equality is intended: the reader must arrive at the same double as strtod does from
      // the same six digits.
      EXPECT_EQ(got[j], std::strtod(rounded, nullptr)) << "item " << i << " field " << j;
    }
  }
  EXPECT_EQ(Written(target), text) << "a block read back writes the same bytes";
}

TEST(CalibrationBlock, ForeignSectionEndsEmbeddedBlock) {
  ZELCalibrationData data;
  // The lines after the foreign section are bait. Had reading gone on, f would be 9 or a second
  // item would appear.
  std::istringstream in(Block("X (A)", 10, 10, OneItemWithF(2)) + "[POINT_CLOUD] 4\nCALIB_F: 9\n[CALIB_ITEM]\n");
  data.ReadItems(in);
  ASSERT_EQ(data.ActiveItems().size(), 1u);
  EXPECT_EQ(data.ActiveItems()[0].f, 2);
  // The stream stands after the section's key, the rest of its line unread.
  CVGString value;
  EXPECT_EQ(TextOrNull(ReadKeyValue(in, value)), "4");
  EXPECT_EQ(TextOrNull(ReadKeyValue(in, value)), "CALIB_F:");
  EXPECT_EQ(TextOrNull(value), "9");
}

// A locale with a decimal comma changes neither the bytes written nor what
// is read.
TEST(CalibrationBlock, IndependentOfLocale) {
  ZELCalibrationData source;
  // Fractions in the values are needed here, as whole numbers would look alike under either
  // decimal sign.
  source.StageCalibration("X (A)", 640, 480, MakeItems({1.5, 2.25}));
  std::string classic = Written(source);

  struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale takes ownership of the facet and deletes it, so the bare new needs no delete.
  std::locale comma(std::locale::classic(), new CommaPunct);
  std::locale previous = std::locale::global(comma);
  const char* cLocale = nullptr;
  // A locale built around a custom facet has no name, so making it global need not switch the C
  // locale; that is done separately here. The first installed name wins. If none is installed,
  // only the C++ side is tested.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
    if (std::setlocale(LC_ALL, name) != nullptr) {
      cLocale = name;
      break;
    }

  std::ostringstream out;
  out.imbue(comma);
  source.WriteItems(out);
  std::istringstream in(classic);
  in.imbue(comma);
  ZELCalibrationData target;
  target.ReadItems(in);

  // Both locales are restored before the checks, because a failing ASSERT leaves the function at
  // once and would let the comma locale leak into later tests.
  std::setlocale(LC_ALL, "C");
  std::locale::global(previous);
  EXPECT_EQ(out.str(), classic) << "C locale " << (cLocale ? cLocale : "none installed");
  ASSERT_EQ(target.ActiveItems().size(), 2u);
  EXPECT_EQ(target.ActiveItems()[0].f, 1.5);
  EXPECT_EQ(target.ActiveItems()[1].k1, -0.00225);
}

// ---- staging and applying --------------------------------------------------------

TEST(CalibrationState, StagedThenApplied) {
  ZELCalibrationData data;
  EXPECT_FALSE(data.IsCalibrated());
  EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "");
  EXPECT_EQ(TextOrNull(data.FileName()), "");

  data.ApplyCalibration();  // nothing staged: nothing happens
  EXPECT_FALSE(data.IsCalibrated());

  // Reading applies the block, so OLD is active here and gives the staging below something it must
  // leave alone.
  Read(data, Block("OLD (A)", 1, 2, OneItemWithF(9)));
  Items run = MakeItems({1, 2});
  data.StageCalibration("NEW (B)", 640, 480, run);
  std::string staged = Written(data);
  EXPECT_NE(staged.find("NEW (B)"), std::string::npos) << "before applying the staged set is written";
  EXPECT_EQ(data.ActiveItems().size(), 1u);
  EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "OLD (A)");

  data.ApplyCalibration();
  EXPECT_TRUE(data.IsCalibrated());
  EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "NEW (B)");
  EXPECT_EQ(data.ActiveWidth(), 640);
  EXPECT_EQ(data.ActiveHeight(), 480);
  // The list is handed on without copying its items; run and the active set still share one body.
  EXPECT_TRUE(data.ActiveItems().SharesBodyWith(run));
  // Applying has to empty the staged set, since the writer would otherwise keep preferring it over
  // the active one.
  EXPECT_TRUE(data.StagedItems().empty());
  EXPECT_EQ(TextOrNull(data.StagedIdentity()), "");
  EXPECT_EQ(data.StagedWidth(), 0);
  EXPECT_EQ(data.StagedHeight(), 0);
  EXPECT_EQ(Written(data), staged) << "after applying the active set is written";
}

TEST(CalibrationState, CalibrationImages) {
  ZELCalibrationData data;
  data.AddCalibrationImage("a.jpg");
  // A copy that shares its body with the object's list until the next image is added.
  hvector<CVGString> before = data.CalibrationImages();
  data.AddCalibrationImage("b.jpg");
  EXPECT_EQ(before.size(), 1u) << "copy on write";
  ASSERT_EQ(data.CalibrationImages().size(), 2u);
  EXPECT_EQ(TextOrNull(data.CalibrationImages()[1]), "b.jpg");
  // Null is no image name but the request to empty the list. The earlier copy must keep its one
  // entry through this as well.
  data.AddCalibrationImage(nullptr);
  EXPECT_TRUE(data.CalibrationImages().empty());
  EXPECT_EQ(before.size(), 1u);
}

TEST(CalibrationState, DeleteCorrectedImagesRemovesCopiesAndActiveSet) {
  TempDir dir;
  // Only copyA and the bystander are created below. copyB stays without a file, so deleting has to
  // cope with a copy that is already gone.
  std::filesystem::path copyA = dir.File("a123456.jpg"), copyB = dir.File("b123456.jpg");
  std::filesystem::path bystander = dir.File("a.jpg");
  for (const auto& p : {copyA, bystander}) std::ofstream(p) << "x";
  {
    ZELCalibrationData data;
    Read(data, Block("X (A)", 64, 48, MakeItems({1})));
    auto& copies = ZELCalibrationDataTestAccess::CorrectedCopies(data);
    // The key is the original picture and the value its corrected copy. Only the value's file may
    // be deleted.
    copies[bystander] = copyA;
    copies[dir.File("b.jpg")] = copyB;  // its file has gone already
    // Besides the files and their entries this drops the active items and identity, as the checks
    // below show, but not the sizes.
    data.DeleteCorrectedImages();
    EXPECT_FALSE(std::filesystem::exists(copyA));
    EXPECT_TRUE(std::filesystem::exists(bystander));
    EXPECT_TRUE(copies.empty());
    EXPECT_FALSE(data.IsCalibrated());
    EXPECT_TRUE(data.ActiveItems().empty());
    EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "");
    EXPECT_EQ(data.ActiveWidth(), 64) << "sizes are kept";
    EXPECT_EQ(data.ActiveHeight(), 48);

    // Applying a calibration and ending the object delete copies too.
    std::ofstream(copyA) << "x";
    copies[bystander] = copyA;
    // Reading ends in applying, and that step removes copyA. The map itself lives on in data, so
    // copies may be used again afterwards.
    Read(data, Block("", 64, 48, MakeItems({2})));
    EXPECT_FALSE(std::filesystem::exists(copyA));
    std::ofstream(copyB) << "x";
    // Left for the destructor: the inner scope ends here, and copyB must be gone right after it.
    copies[bystander] = copyB;
  }
  EXPECT_FALSE(std::filesystem::exists(copyB));
  EXPECT_TRUE(std::filesystem::exists(bystander));
}

// ---- calibration files -------------------------------------------------------------

TEST(CalibrationFile, SaveLoadRoundTrip) {
  TempDir dir;
  std::filesystem::path path = dir.File("lens.cal");
  ZELCalibrationData source;
  source.StageCalibration("X 100 (ACME)", 640, 480, MakeItems({1, 2, 3}));
  source.ApplyCalibration();
  source.SaveCalibrationFile(path);
  // Saving sets the file name too, not only loading.
  EXPECT_EQ(TextOrNull(source.FileName()), path.string());
  EXPECT_EQ(ReadFileText(path), Written(source));

  ZELCalibrationData target;
  target.LoadCalibrationFile(path);
  EXPECT_EQ(TextOrNull(target.FileName()), path.string());
  EXPECT_EQ(Written(target), Written(source));
  // File("") is the directory itself and the empty braces make an end iterator, so this counts the
  // directory's entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 1)
      << "no temporary is left beside the file";
}

TEST(CalibrationFile, FailedSaveKeepsOldFile) {
  TempDir dir;
  std::filesystem::path path = dir.File("lens.cal");
  // The old text is far longer than the limit set below, so a save that wrote over the file in
  // place would be noticed by the comparison.
  std::string old = "CALIB_IDENTITY: \"OLD (A)\"\n" + std::string(4000, '#') + "\n";
  std::ofstream(path, std::ios::binary) << old;
  ZELCalibrationData data;
  data.StageCalibration("X (A)", 1, 1, MakeItems({1, 2, 3, 4, 5, 6}));

  // A file system that takes no more than 64 bytes a file.
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, which the save can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // Only the soft limit is lowered; the hard one stays, so the process may raise it again without
  // privileges.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is only noted here and checked once the limit is lifted, because a failure report
  // written to a file would run into the same 64 bytes.
  bool threw = false;
  try {
    data.SaveCalibrationFile(path);
  } catch (const CVGException& e) {
    threw = std::string(e.what()) == "failed to save: " + path.string() + ": " + std::strerror(EFBIG);
  }
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(threw);

  EXPECT_EQ(ReadFileText(path), old);
  EXPECT_EQ(TextOrNull(data.FileName()), "");
  // One entry means that the failed save also removed whatever it had begun beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 1);

  ExpectThrowsText([&] { data.SaveCalibrationFile(dir.File("missing/lens.cal")); },
                   "failed to save: " + dir.File("missing/lens.cal") + ": " + std::strerror(ENOENT));
  std::filesystem::create_directory(dir.File("folder"));
  // The target is a directory; the save must fail with EISDIR and leave it standing.
  ExpectThrowsText([&] { data.SaveCalibrationFile(dir.File("folder")); },
                   "failed to save: " + dir.File("folder") + ": " + std::strerror(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
  EXPECT_EQ(TextOrNull(data.FileName()), "");
  // A read-only file stays, with the project save's message, also for root.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // Permission bits do not stop root from writing, so the refusal has to come from looking at the
  // file's mode, not from a failed open.
  ExpectThrowsText([&] { data.SaveCalibrationFile(path); }, "Cannot save " + path.string() + ": the file is read-only");
  EXPECT_EQ(ReadFileText(path), old);
}

// ---- malformed blocks ----------------------------------------------------------------

// Delivers its text, then fails as a device error would.
class BrokenBuffer : public std::streambuf {
public:
  // The read pointers lead into the member data, so they can be set only after it has taken over
  // the text, and a buffer in use must not be copied or moved.
  explicit BrokenBuffer(std::string text) : data(std::move(text)) {
    setg(data.data(), data.data(), data.data() + data.size());
  }

protected:
  // Called once the text is used up. The stream's input functions catch the exception and set
  // badbit, so a reader sees a broken stream, not a plain end of file.
  int_type underflow() override { throw std::runtime_error("read error"); }

private:
  std::string data;
};

TEST(CalibrationBlockInput, MalformedBlocks) {
  const std::string good = Block("OLD (A)", 7, 7, OneItemWithF(3));
  // Blocks that must fail, leaving the old calibration in force; each
  // refusal says why no item was read.
  const std::string noItem = "failed to load data: it holds no calibration item ([CALIB_ITEM])";
  const std::string binary = "failed to load data: it holds binary data, not the text of a calibration";
  struct Failing {
    const char* name;
    std::string text;
    std::string refusal;
  };
  // Texts with NUL bytes are given their length, as a plain C string would end at the first one.
  // In the foreign section case an item does follow, but reading has stopped before it.
  const std::vector<Failing> failing = {
      {"empty", "", "failed to load data: it is empty"},
      {"no item", "CALIB_IDENTITY: \"NEW (B)\"\nCALIB_WIDTH: 5\nCALIB_F: 2\n", noItem},
      {"foreign section first", "[TEXTURE]\n[CALIB_ITEM]\nCALIB_F: 2\n", noItem},
      {"blank lines only", "\n\n   \n\t\n", "failed to load data: it is empty"},
      {"a PNG file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20), binary},
      {"NUL bytes only", std::string(64, '\0'), binary},
      {"text, then NUL bytes", "CALIB_WIDTH: 5\n" + std::string(8, '\0') + "[CALIB_ITEM]\n", binary},
  };
  for (const auto& [name, text, refusal] : failing) {
    SCOPED_TRACE(name);
    ZELCalibrationData data;
    Read(data, good);
    // A set staged by a run is waiting when the bad block arrives. The failed read must discard it
    // and yet leave OLD active.
    data.StageCalibration("RUN (C)", 3, 3, MakeItems({5}));
    ExpectThrowsText([&] { Read(data, text); }, refusal);
    EXPECT_TRUE(data.IsCalibrated()) << name;
    EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "OLD (A)") << name;
    ASSERT_EQ(data.ActiveItems().size(), 1u) << name;
    EXPECT_EQ(data.ActiveItems()[0].f, 3) << name;
    EXPECT_TRUE(data.StagedItems().empty()) << name;
  }

  // A stream that breaks mid-file: no hang, nothing applied.
  {
    ZELCalibrationData data;
    Read(data, good);
    // The block is complete with both items, so missing records cannot be the cause: the break of
    // the stream alone must refuse it.
    BrokenBuffer buffer(Block("NEW (B)", 5, 5, MakeItems({2, 4})));
    std::istream in(&buffer);
    ExpectThrowsText([&] { data.ReadItems(in); }, "failed to load data: reading it broke off");
    EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "OLD (A)");
    EXPECT_EQ(data.ActiveItems()[0].f, 3);
  }

  // Overlong lines are cut at 1023 characters and reading goes on.
  {
    ZELCalibrationData data;
    std::string text = Block("X", 12, 12, OneItemWithF(0.5));
    // The cut value is the opening quote and 1022 letters, its closing quote lost. The identity is
    // therefore 1022 letters long.
    text = WithValue(text, "CALIB_IDENTITY", 0, "\"" + std::string(5000, 'A') + "\"");
    // The cut drops only zeros and the final 1, so the number still reads as 0.5.
    text = WithValue(text, "CALIB_F", 0, "0.5" + std::string(5000, '0') + "1");
    // An overlong key on an unknown line. Its rest must be skipped up to the newline, or the width
    // after it would not be found.
    text.insert(text.find("CALIB_WIDTH"), std::string(5000, 'K') + " value\n");
    Read(data, text);
    EXPECT_EQ(TextOrNull(data.ActiveIdentity()), std::string(1022, 'A'));
    EXPECT_EQ(data.ActiveWidth(), 12);
    EXPECT_EQ(data.ActiveItems()[0].f, 0.5);
  }

  // Lines ended by "\r\n" read as those ended by "\n".
  {
    ZELCalibrationData data;
    std::string text;
    // Expands each line end. A carriage return left on a value would spoil the identity and the
    // numbers.
    for (char c : Block("X (A)", 8, 6, OneItemWithF(0.75))) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Read(data, text);
    EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "X (A)");
    EXPECT_EQ(data.ActiveWidth(), 8);
    EXPECT_EQ(data.ActiveItems()[0].f, 0.75);
  }
}

// Every number of a lens file is checked against its record: a value that
// is not a number, not finite, or outside the record's range (focal length,
// aspect, rescale and the photographs' size above 0, the metadata focal
// length not below 0, nothing beyond a million) refuses the file, naming
// the record, its item and the file; the calibration in force and its file
// name stay. Values inside the ranges load as written.
TEST(CalibrationFile, EveryValueIsCheckedAgainstItsRecord) {
  TempDir dir;
  const std::string good = Block("X 100 (ACME)", 640, 480, MakeItems({1, 2}));
  const std::filesystem::path old = dir.File("old.cal");
  const std::filesystem::path damaged = dir.File("damaged.cal");
  const char* const keys[] = {"CALIB_WIDTH",  "CALIB_HEIGHT", "CALIB_F",       "CALIB_ASPECT",
                              "CALIB_K1",     "CALIB_K2",     "CALIB_X0",      "CALIB_Y0",
                              "CALIB_EXIF_F", "CALIB_K1_NORM", "CALIB_K2_NORM", "CALIB_RESCALE"};
  const char* const values[] = {"nan", "inf", "-inf", "1e308", "1e999", "1000001", "0",
                                "-1",  "-0.5", "abc", "",     "1.5x",  "1,5",     "0x10"};
  for (const std::string key : keys) {
    const bool side = key == "CALIB_WIDTH" || key == "CALIB_HEIGHT";
    const bool positive = side || key == "CALIB_F" || key == "CALIB_ASPECT" || key == "CALIB_RESCALE";
    const bool notNegative = positive || key == "CALIB_EXIF_F";
    for (const std::string value : values) {
      SCOPED_TRACE(key + ": \"" + value + "\"");
      const double number = std::strtod(value.c_str(), nullptr);
      // Of all the values only 0, -1 and -0.5 can load. Zero is refused for CALIB_F, CALIB_ASPECT
      // and CALIB_RESCALE alone; the negative ones pass only for k1, k2, x0, y0 and the two norms.
      // Hexadecimal "0x10" is refused although strtod would read it.
      const bool accepted = (value == "0" && (!positive || side)) || (value == "-1" && !notNegative) ||
                            (value == "-0.5" && !notNegative && !side);
      std::ofstream(damaged, std::ios::binary) << WithValue(good, key, side ? 0 : 1, value);
      ZELCalibrationData data;
      data.StageCalibration("OLD (A)", 3, 3, MakeItems({5}));
      data.ApplyCalibration();
      // Saving gives the object a file name, which a refused load must not replace.
      data.SaveCalibrationFile(old);
      try {
        data.LoadCalibrationFile(damaged);
        EXPECT_TRUE(accepted) << "loaded";
        // The first two keys are the sizes, which Fields does not hold, hence the 2: CALIB_K1 at
        // place 4 is field 2. For the sizes themselves the result is meaningless and goes unused.
        const std::size_t k = static_cast<std::size_t>(
            std::find(std::begin(keys), std::end(keys), key) - std::begin(keys) - 2);
        if (!side) {
          EXPECT_EQ(Fields(data.ActiveItems()[1])[k], number);
        }
      } catch (const CVGException& e) {
        EXPECT_FALSE(accepted) << e.what();
        // Messages count items from 1, so the damaged second item is "item 2".
        const std::string record = side ? key : key + " of item 2";
        // rfind from position 0 tests for a beginning. The reason that follows the record's name
        // is left open.
        EXPECT_EQ(std::string(e.what()).rfind("failed to load data: " + damaged.string() + ": " + record, 0), 0u)
            << e.what();
        EXPECT_EQ(TextOrNull(data.ActiveIdentity()), "OLD (A)");
        EXPECT_EQ(data.ActiveItems()[0].f, 5);
        EXPECT_EQ(TextOrNull(data.FileName()), old.string());
      }
    }
  }
}

// A block cut anywhere short of its end is refused: inside a line (the
// line has not ended), on a line's end inside an item (the item lacks its
// remaining records) or before any whole item. Where the cut falls in or
// after the first item, the refusal names the record or the cut line. (Cut
// between the items, it is the whole block of the first item.)
TEST(CalibrationBlockInput, EveryCutOfAWrittenBlockIsRefused) {
  const std::string whole = Block("X 100 (ACME)", 640, 480, MakeItems({1, 2}));
  // The section key has 12 characters, so this is the place of the newline after it. Starting
  // there, the next search skips the first item and finds the second.
  const std::size_t firstItem = whole.find("[CALIB_ITEM]\n") + 12;
  const std::size_t secondItem = whole.find("[CALIB_ITEM]\n", firstItem);
  // n is the number of bytes kept. It stops one short of the whole, which is read at the end of
  // the test.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    // Cut between the items: a whole block of one item.
    if (n == secondItem) continue;
    ZELCalibrationData data;
    try {
      Read(data, whole.substr(0, n));
      ADD_FAILURE() << "read when cut after " << n << " bytes";
    } catch (const CVGException& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind("failed to load data: ", 0), 0u) << n << ": " << text;
      // Before the first item, the refusal may also say that none was read.
      const bool noItem = n < firstItem && (text == "failed to load data: it is empty" ||
                                            text == "failed to load data: it holds no calibration item ([CALIB_ITEM])");
      EXPECT_TRUE(noItem || text.find("CALIB_") != std::string::npos || text.find("the line \"[") != std::string::npos)
          << n << ": " << text;
    }
    EXPECT_FALSE(data.IsCalibrated()) << n;
  }
  ZELCalibrationData data;
  // Only the last newline is missing. It has to be required, because a number cut short can still
  // look whole: 1.04 without its last digit reads as 1.0.
  ExpectThrowsText([&] { Read(data, whole.substr(0, whole.size() - 1)); },
                   "failed to load data: CALIB_RESCALE of item 2: the file ends inside its line");
  // This cut falls on a line's end, so no line is broken. CALIB_RESCALE is missing as well, but
  // the first absent record is the one named.
  ExpectThrowsText([&] { Read(data, whole.substr(0, whole.rfind("CALIB_K2_NORM"))); },
                   "failed to load data: CALIB_K2_NORM of item 2 is missing");
  // The object that refused both cuts takes the whole block, so a failed read leaves nothing
  // behind that hinders the next.
  Read(data, whole);
  EXPECT_EQ(Written(data), whole);
}

TEST(CalibrationBlockInput, MissingFileKeepsCalibrationAndName) {
  TempDir dir;
  ZELCalibrationData data;
  data.StageCalibration("X (A)", 1, 1, MakeItems({1}));
  data.ApplyCalibration();
  // Gives the object both a calibration and a file name, which every failure below must leave as
  // they are.
  data.SaveCalibrationFile(dir.File("lens.cal"));
  ExpectThrowsText([&] { data.LoadCalibrationFile(dir.File("missing.cal")); },
                   "failed to load data: " + dir.File("missing.cal") + ": " + std::strerror(ENOENT));
  ExpectThrowsText([&] { data.LoadCalibrationFile(dir.File("")); },
                   "failed to load data: " + dir.File("") + ": is a directory");
  // A pipe is refused at once, not waited on.
  ASSERT_EQ(::mkfifo(dir.File("pipe.cal").c_str(), 0600), 0);
  // A plain open of a pipe for reading waits until a writer appears, so without a check of the
  // file's type this test would hang.
  ExpectThrowsText([&] { data.LoadCalibrationFile(dir.File("pipe.cal")); },
                   "failed to load data: " + dir.File("pipe.cal") + ": not a regular file");
  // Files that hold no calibration: the file and the cause named, the file
  // found by the failure's type.
  std::ofstream(dir.File("empty.cal")).close();
  // The length of 11 keeps the NUL bytes, which mark the content as binary.
  std::ofstream(dir.File("picture.cal"), std::ios::binary) << std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
  std::ofstream(dir.File("notes.cal")) << "CALIB_IDENTITY: \"X (A)\"\nsome notes\n";
  const std::pair<const char*, const char*> causes[] = {{"empty.cal", "it is empty"},
                                                        {"picture.cal", "it holds binary data, not the text of a calibration"},
                                                        {"notes.cal", "it holds no calibration item ([CALIB_ITEM])"},
                                                        {"missing.cal", std::strerror(ENOENT)},
                                                        {"pipe.cal", "not a regular file"}};
  for (const auto& [name, cause] : causes) {
    try {
      data.LoadCalibrationFile(dir.File(name));
      ADD_FAILURE() << "loaded " << name;
    } catch (const std::exception& e) {
      // Looks for the file failure in whatever was thrown, so callers can get path and cause
      // separately without taking the message apart.
      const CVGFileFailure* failure = CVGFileFailureOf(e);
      ASSERT_NE(failure, nullptr) << e.what();
      EXPECT_EQ(failure->Path(), dir.File(name));
      EXPECT_EQ(failure->Cause(), cause);
      EXPECT_EQ(std::string(e.what()), "failed to load data: " + dir.File(name) + ": " + cause);
    }
  }
  EXPECT_EQ(TextOrNull(data.FileName()), dir.File("lens.cal"));
  EXPECT_TRUE(data.IsCalibrated());
  EXPECT_EQ(data.ActiveItems().size(), 1u);
}

TEST(KeyValueLines, Table) {
  // Blanks before a key and before its value are dropped, those after the value kept. A section
  // key is returned alone, leaving "rest" as the next key, and empty lines are skipped.
  std::istringstream in("  key1:   some value  \n[SECTION] rest\n\nkey2:\nlast: x");
  CVGString value;
  std::vector<std::pair<std::string, std::string>> got;
  // Five reads use up the text; the other three must give an empty key and value each time and
  // clear what value held before.
  for (int i = 0; i < 8; ++i) {
    CVGString key = ReadKeyValue(in, value);
    got.emplace_back(TextOrNull(key), TextOrNull(value));
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"key1:", "some value  "}, {"[SECTION]", ""}, {"rest", ""}, {"key2:", ""}, {"last:", "x"},
      {"", ""}, {"", ""}, {"", ""}};
  EXPECT_EQ(got, want);

  // Key and value are cut separately at 1023 characters. The surplus of the key must not become
  // the value, nor that of the value the next key.
  std::istringstream longLines(std::string(5000, 'k') + " " + std::string(5000, 'v') + "\nnext: 1\n");
  EXPECT_EQ(TextOrNull(ReadKeyValue(longLines, value)), std::string(1023, 'k'));
  EXPECT_EQ(TextOrNull(value), std::string(1023, 'v'));
  EXPECT_EQ(TextOrNull(ReadKeyValue(longLines, value)), "next:");
}

}  // namespace
