/*
 * Checks the lookup of program texts by numeric id, the filling of their numbered inserts, and the
 * splitting of a command's text into prompt and tip. The expected texts are written out here as
 * literals, so rewording a listed one in the table means changing it here as well.
 */
#include <gtest/gtest.h>

#include "app/core/StringTable.h"

// The comparison is exact, so misspellings such as "Falied" and the line breaks are part of the
// expected text. Inserts such as %1!d! come back unfilled from LoadString; FormatString replaces
// them.
TEST(StringTable, TextsStandAsWrittenTyposIncluded) {
  const struct {
    int id;
    const char* text;
  } cases[] = {
      {35043, "Falied to load calibration data from %1. Please check the file is readable and is a valid "
              "calibration data file."},
      {35062, "An error occured. Please contact support."},
      {35029, "Failed to automatically align the images with the model because there are too few seperated "
              "images or the silhouettes are ambiguous.\nCheck the silhouettes are correct and all the images "
              "being merged are take without moving the mat between photographs."},
      {35006, "Failed to find calibration mat pattern. Do you want Zovrin Tavo 3D CX to continue to search for "
              "the calibration mat? (Hit \"No\" if your images do not contain a calibration mat)."},
      {33014, "History files from another copy of Zovrin Tavo 3D CX have been detected.\nDo you want to try to "
              "recover this history?\n\n( If you are running a second copy of Zovrin Tavo 3D CX, choose No. )"},
      {35022, "Unable to open project %1.\nCheck the file exists and is a valid Zovrin Tavo 3D CX project and "
              "is readable."},
      {30000, "Loading project..."},
      {35000, "Zovrin Tavo 3D CX Error"},
      {57344, "Zovrin Tavo 3D CX"},
      {111, "Zovrin Tavo 3D CX"},
      {31004, "Using %1!d! views of %2!d!"},
      {30532, "Choose which task you would like to perfrom then click Next"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadString(c.id), c.text) << c.id;
}

TEST(StringTable, UnknownIdsGiveEmptyTexts) {
  // 30002 lies between the known ids 30000 and 30532, so a gap inside the used range counts as
  // unknown too.
  for (int id : {0, 1, 100, 14, 30002, 99999}) {
    EXPECT_EQ(LoadString(id), "") << id;
    EXPECT_FALSE(HasString(id)) << id;
  }
}

TEST(StringTable, FormatterInsertsByNumberAndType) {
  const struct {
    const char* pattern;
    // An argument's place in the list, counted from 1, is its insert number: {"a", "b"} turns "%2
    // before %1" into "b before a". Texts and whole numbers can be mixed.
    std::vector<FormatArg> args;
    const char* expected;
  } cases[] = {
      {"Unable to open project %1.", {"/a b/c.zel"}, "Unable to open project /a b/c.zel."},
      {"%1!d! project(s) loaded", {1}, "1 project(s) loaded"},
      {"merge marker %1!d! with marker %2!d!?", {12, -3}, "merge marker 12 with marker -3?"},
      {"%1!s! (%2!d!/%3!d!)", {"Loading", 2, 17}, "Loading (2/17)"},
      {"%2 before %1", {"a", "b"}, "b before a"},
      // An insert is not scanned again, a missing one is empty, and a lone
      // percent sign or "%.2f" stays.
      {"%1 and %2", {"%2"}, "%2 and "},
      {"100% sure, %.2f", {}, "100% sure, %.2f"},
      {"end %", {}, "end %"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatString(c.pattern, c.args), c.expected) << c.pattern;
}

TEST(StringTable, CommandTextSplitsIntoPromptAndTip) {
  const CommandText text = SplitCommandText(40101);
  EXPECT_EQ(text.prompt, "Calculate camera positions");
  EXPECT_EQ(text.tip, "Calculate cameras");
  // A command text may hold a prompt alone; the tip is then empty and does not repeat the prompt.
  const CommandText single = SplitCommandText(40009);
  EXPECT_EQ(single.prompt, "Recover the texture and geometry undo stack after a crash");
  EXPECT_EQ(single.tip, "");
  // An id without a text splits into an empty prompt.
  EXPECT_EQ(SplitCommandText(12345).prompt, "");
}
