// How a message quotes a value from outside: cut, with its control bytes escaped.

#include "core/CVGShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, EscapesWhatWouldUpsetALineAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "C:\\photos/doll 1.jpg", "C:\\photos/doll 1.jpg"},
      {"empty", "", ""},
      {"line breaks and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"NUL keeps the rest", std::string("40\0 00", 6), "40\\x00 00"},
      {"escape and delete", "\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {"UTF-8 passes", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"bytes outside UTF-8", "caf\xe9 \xe2\x82", "caf\\xE9 \\xE2\\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CVGShownText(c.text), c.shown);
  }
}

TEST(ShownText, ShowsAtMostTheLimitOfCharactersThenAnEllipsis) {
  const std::string ellipsis = "\xe2\x80\xa6";
  EXPECT_EQ(CVGShownText(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(CVGShownText(std::string(201, 'x')), std::string(200, 'x') + ellipsis);
  // A megabyte value gives a short line.
  EXPECT_EQ(CVGShownText(std::string(1 << 20, 'y')).size(), 200 + ellipsis.size());
  // Characters, not bytes: a cut never splits a sequence, and an escaped byte counts once.
  std::string euros;
  for (int i = 0; i < 5; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(CVGShownText(euros, 3), "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac" + ellipsis);
  EXPECT_EQ(CVGShownText(std::string(10, '\n'), 2), "\\n\\n" + ellipsis);
  EXPECT_EQ(CVGShownText("abc", 3), "abc");
}

TEST(ShownText, ALongPathKeepsItsFileName) {
  const std::string ellipsis = "\xe2\x80\xa6";
  // Up to the limit a path is shown whole, escaped as a value is.
  EXPECT_EQ(CVGShownPath("/home/ann/doll\n1.jpg"), "/home/ann/doll\\n1.jpg");
  const std::string fits = "/" + std::string(194, 'd') + "/a.jpg";
  ASSERT_EQ(fits.size(), 201u);
  EXPECT_EQ(CVGShownPath(fits, 201), fits);
  // Beyond it: the head, an ellipsis and the end, file name and all.
  EXPECT_EQ(CVGShownPath(fits), fits.substr(0, 100) + ellipsis + fits.substr(101));
  const std::string huge = "/" + std::string(1 << 20, 'x') + "/photograph-0017.jpg";
  const std::string shown = CVGShownPath(huge);
  EXPECT_EQ(shown.size(), 200 + ellipsis.size());
  EXPECT_EQ(shown.substr(shown.size() - 20), "/photograph-0017.jpg");
  // Characters, not bytes, on both sides: no sequence is split.
  std::string euros;
  for (int i = 0; i < 9; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(CVGShownPath(euros, 4), "\xe2\x82\xac\xe2\x82\xac" + ellipsis + "\xe2\x82\xac\xe2\x82\xac");
  EXPECT_EQ(CVGShownPath(euros, 9), euros);
}

TEST(ShownText, AFilePathIsCutOnlyWhereItCouldNameNoFile) {
  // A deep real path is named whole; control bytes are still escaped.
  const std::string deep = "/" + std::string(PATH_MAX - 8, 'd') + "/a\n.jpg";
  ASSERT_EQ(deep.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_EQ(CVGShownFilePath(deep), deep.substr(0, deep.size() - 6) + "a\\n.jpg");
  // One byte more names no file: it is shown as a stored path is.
  const std::string stored = deep + "x";
  EXPECT_EQ(CVGShownFilePath(stored), CVGShownPath(stored));
  EXPECT_EQ(CVGShownFilePath(stored).substr(CVGShownFilePath(stored).size() - 8), "a\\n.jpgx");
}

}  // namespace
