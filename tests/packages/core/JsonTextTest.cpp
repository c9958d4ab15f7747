// The JSON string writer, read back by Qt's JSON reader.

#include "core/CVGJsonText.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <cstdio>
#include <string>

namespace {

// json pins the exact bytes written, while decoded is checked through an independent reader, so a
// wrong expectation in one does not hide behind the other.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string json;  // the writer's exact text
  QString decoded;   // what a JSON reader makes of it
};

TEST(JsonText, StringsReadBackByAJsonReader) {
  std::string controls;
  QString controlsDecoded;
  std::string controlsJson = "\"";
  // Built by appending, because character 0 would end a C string literal early.
  for (int c = 0; c < 0x20; ++c) {
    controls += static_cast<char>(c);
    controlsDecoded += QChar(c);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    controlsJson += c == '\n' ? "\\n" : c == '\t' ? "\\t" : escaped;
  }
  controlsJson += "\"";
  const EscapeCase cases[] = {
      {"empty", "", "\"\"", QString()},
      {"plain", "a b/c", "\"a b/c\"", QStringLiteral("a b/c")},
      {"quotes and backslash", "say \"C:\\x\"", "\"say \\\"C:\\\\x\\\"\"", QStringLiteral("say \"C:\\x\"")},
      {"every control character", controls, controlsJson, controlsDecoded},
      {"delete", "a\x7f", "\"a\\u007f\"", QStringLiteral("a") + QChar(0x7F)},
      {"two-byte UTF-8", "caf\xc3\xa9", "\"caf\xc3\xa9\"", QString::fromUtf8("caf\xc3\xa9")},
      {"three-byte UTF-8", "\xe2\x82\xac 5", "\"\xe2\x82\xac 5\"", QString::fromUtf8("\xe2\x82\xac 5")},
      {"four-byte UTF-8", "\xf0\x9f\x93\xb7", "\"\xf0\x9f\x93\xb7\"", QString::fromUtf8("\xf0\x9f\x93\xb7")},
      // Bytes outside a valid sequence are read as Latin-1.
      {"lone Latin-1 byte", "caf\xe9", "\"caf\\u00e9\"", QString::fromLatin1("caf\xe9")},
      {"cut sequence", "\xe2\x82", "\"\\u00e2\\u0082\"", QString::fromLatin1("\xe2\x82")},
      {"overlong form", "\xc0\xaf", "\"\\u00c0\\u00af\"", QString::fromLatin1("\xc0\xaf")},
      {"surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", QString::fromLatin1("\xed\xa0\x80")},
      {"lead byte beyond U+10FFFF", "\xf8\x80\x80", "\"\\u00f8\\u0080\\u0080\"", QString::fromLatin1("\xf8\x80\x80")},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = CVGJsonString(c.text);
    EXPECT_EQ(json, c.json);
    // The string is wrapped in an array to give the reader a container at the top level. The
    // explicit size keeps a stray zero byte from cutting the text short.
    const QByteArray document = QByteArray("[") + QByteArray(json.data(), static_cast<qsizetype>(json.size())) + "]";
    QJsonParseError error;
    const QJsonDocument read = QJsonDocument::fromJson(document, &error);
    // Must stop here on a parse error: reading element 0 of a missing array gives an empty string,
    // which the "empty" case would accept.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(read.isArray());
    EXPECT_EQ(read.array().at(0).toString(), c.decoded);
    // The text is valid UTF-8 as it stands: it decodes without a replacement.
    EXPECT_FALSE(QString::fromUtf8(document).contains(QChar::ReplacementCharacter));
  }
}

}  // namespace
