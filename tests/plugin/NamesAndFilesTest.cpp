/*
 * Checks the plug-in's small building blocks on their own, with no host or program running. Layer
 * names are split, sanitised and numbered, then headers, list text and output sizes are compared
 * with exact expected values. The last two tests touch the disk: a gzip file is written in pieces
 * and read back through zlib, and an install path is read from configuration files. Both work in a
 * private temporary folder, and the configuration test also changes XDG_CONFIG_HOME and puts it
 * back.
 */
#include <gtest/gtest.h>

#include "plugin/HandOverFiles.h"
#include "plugin/LayerNames.h"
#include "plugin/PluginConfig.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;

TEST(LayerNames, BaseNameAndComment) {
  struct Case {
    std::string name, base, comment;
    bool hasComment;
  };
  // The blank on each side of the bracket is part of the marker, so "Cup (fLen: 35)" stays a plain
  // name. In the last row "\r\n" turns into two spaces, because a line break would end the comment
  // line of a PPM header early.
  const Case cases[] = {
      {"Cup ( fLen: 35 ccd: 35 id: \"Make\" \"Model\")", "Cup", "( fLen: 35 ccd: 35 id: \"Make\" \"Model\")", true},
      {"Vase ( f: 7.2 ccd: 5.7)", "Vase", "( f: 7.2 ccd: 5.7)", true},
      // " ( fLen:" wins even when " ( f:" comes first.
      {"A ( f: 1) B ( fLen: 2)", "A ( f: 1) B", "( fLen: 2)", true},
      {"Background", "Background", "", false},
      {"Cup (fLen: 35)", "Cup (fLen: 35)", "", false},
      {"Mug ( fLen: 50\r\nccd: 35)", "Mug", "( fLen: 50  ccd: 35)", true},
  };
  for (const Case& c : cases) {
    const LayerName name = SplitLayerName(c.name);
    EXPECT_EQ(name.base, c.base) << c.name;
    EXPECT_EQ(name.comment, c.comment) << c.name;
    EXPECT_EQ(name.hasComment, c.hasComment) << c.name;
  }
}

TEST(LayerNames, SanitisedBaseNamesStayInTheFolderAndTheList) {
  // A forbidden character becomes one underscore each, so the six in "x*?\"<>|y" give six. Two
  // dots together give a single one, which makes "../x" come out as "__x", while the lone dot in
  // "a.b" and the accented letters stay.
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "__x"},       {"a/b", "a_b"},         {"a\\b", "a_b"},   {"a,b", "a_b"},   {"a\r\nb", "a__b"},
      {"C:cup", "C_cup"},    {"x*?\"<>|y", "x______y"}, {"..", "_"},    {"", "_"},        {"a.b", "a.b"},
      {"Tasse à café", "Tasse à café"}, {"tab\there", "tab_here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitiseBaseName(in), out) << in;
}

TEST(LayerNames, RepeatedBaseNamesGetNumbers) {
  BaseNameSet names;
  EXPECT_EQ(names.Take("Cup"), "Cup");
  EXPECT_EQ(names.Take("Cup"), "Cup_2");
  EXPECT_EQ(names.Take("cup"), "cup_3");  // a case-blind file system would merge them
  // A numbered name counts as taken too: "Cup_2" was handed out two lines up, so asking for it by
  // name gives "Cup_2_2".
  EXPECT_EQ(names.Take("Cup_2"), "Cup_2_2");
  EXPECT_EQ(names.Take("Vase"), "Vase");
}

TEST(HandOverFiles, HeaderAndListBytes) {
  const std::string comment = "( fLen: 35)";
  EXPECT_EQ(PpmHeader(&comment, 640, 480), "P6\n# ( fLen: 35)\n640 480\n255\n");
  EXPECT_EQ(PpmHeader(nullptr, 640, 480), "P6\n640 480\n255\n");
  EXPECT_EQ(PgmHeader(1672, 1333), "P5\n1672 1333\n255\n");
  EXPECT_EQ(ListFileText("/tmp/tavo3dAbc123/", {"Cup.ppm.gz", "Cup_2.ppm.gz"}),
            "/tmp/tavo3dAbc123/\r\nCup.ppm.gz\r\nCup_2.ppm.gz");
  EXPECT_EQ(ListFileText("/f/", {}), "/f/");
}

TEST(HandOverFiles, OutputSizes) {
  struct Case {
    int w, h, f, W, H;
  };
  // The factor does not follow the pixel count alone: 3600 x 5000 has more pixels than 3601 x 3601
  // and still keeps factor 1. In the reduced rows the width ends on a multiple of 8, so 5001 / 3 =
  // 1667 becomes 1672, while the height 4000 / 3 is just cut to 1333.
  const Case cases[] = {
      {3600, 5000, 1, 3600, 5000}, {5000, 3600, 1, 5000, 3600}, {3601, 3601, 3, 1200, 1200},
      {6000, 4000, 3, 2000, 1333}, {5001, 4000, 3, 1672, 1333}, {4096, 8192, 4, 1024, 2048},
      {37, 21, 1, 37, 21},
  };
  for (const Case& c : cases) {
    const OutputSize size = ComputeOutputSize(c.w, c.h);
    EXPECT_EQ(size.factor, c.f) << c.w << " x " << c.h;
    EXPECT_EQ(size.width, c.W) << c.w << " x " << c.h;
    EXPECT_EQ(size.height, c.H) << c.w << " x " << c.h;
  }
}

TEST(HandOverFiles, GzipStreamReadsBackThroughZlib) {
  ScopedTmpDir tmp;
  const fs::path path = tmp.path / "x.pgm.gz";
  std::string body = PgmHeader(300, 200);
  for (int k = 0; k < 300 * 200; ++k) body += static_cast<char>(k % 251);
  GzipWriter writer;
  ASSERT_TRUE(writer.Open(path));
  // The header takes 15 bytes, so the first piece ends two samples into the image and the stream
  // has to join the pieces without a seam.
  ASSERT_TRUE(writer.Write(body.data(), 17));
  ASSERT_TRUE(writer.Write(body.data() + 17, body.size() - 17));
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(ReadGzip(path), body);
  const std::string raw = ReadFileText(path);
  ASSERT_GE(raw.size(), 3u);
  EXPECT_EQ(raw.substr(0, 3), std::string("\x1f\x8b\x08", 3));  // a gzip member, deflate

  GzipWriter missing;
  EXPECT_FALSE(missing.Open(tmp.path / "no-such-folder" / "x.ppm.gz"));
  EXPECT_FALSE(missing.Write("x", 1));
}

TEST(PluginConfig, InstallPathLine) {
  ScopedTmpDir tmp;
  const std::pair<std::string, std::string> cases[] = {
      {"InstallPath=/opt/tavo3d/bin/tavo3d\n", "/opt/tavo3d/bin/tavo3d"},
      {"# where\r\n  InstallPath = /opt/My Tavo/tavo3d  \r\nOther=x", "/opt/My Tavo/tavo3d"},
      {"InstallPath=/a\nInstallPath=/b", "/b"},
      {"InstallPathX=/a\n#InstallPath=/b\nInstallPath", ""},
      {"", ""},
  };
  for (const auto& [text, path] : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read; opening truncates what the previous case left.
    std::ofstream(tmp.path / "c.conf", std::ios::binary) << text;
    EXPECT_EQ(ReadInstallPath(tmp.path / "c.conf"), fs::path(path)) << text;
  }
  EXPECT_EQ(ReadInstallPath(tmp.path / "missing.conf"), fs::path());
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(PluginConfigFile(), fs::path("/cfg/Zovrin/Tavo 3D.conf"));
  if (old != nullptr)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
