/*
 * Calls the plugin's entry point as a host would, with a selector, a parameter block and a result
 * to fill in. The first test checks what each selector changes in the block and which calls are
 * rejected; the second, that exceptions thrown by the host come back as a result code.
 */
#include <gtest/gtest.h>

#include "plugin/PluginMain.h"
#include "plugin/Session.h"
#include "tests/plugin/PluginFixtures.h"

namespace {

using namespace plugin_test;

TEST(PluginEntry, Selectors) {
  FakeHost host;
  BigDocumentData big;
  big.outRect32 = {1, 2, 3, 4};
  ParameterBlock block;
  block.host = &host;
  // Starts at 99 so that the zeros expected after the prepare selector must have been written by
  // it.
  block.bufferSpace = 99;
  block.maxSpace = 99;
  block.outRect = {5, 6, 7, 8};
  std::intptr_t data = 0;
  Plugin plugin;

  // Every known selector keeps the editor's result.
  for (std::int16_t selector : {kSelectorAbout, kSelectorParameters, kSelectorPrepare, kSelectorFinish}) {
    // 7 stands for a value the host left there; a successful call must not overwrite it.
    std::int16_t result = 7;
    PluginMain(plugin, selector, &block, &data, &result);
    EXPECT_EQ(result, 7) << selector;
  }
  // Exactly one entry, so only the about selector opened the box.
  EXPECT_EQ(host.abouts, std::vector<std::string>{AboutText()});
  EXPECT_EQ(block.bufferSpace, 0);
  EXPECT_EQ(block.maxSpace, 0);

  std::int16_t result = 7;
  PluginMain(plugin, kSelectorContinue, &block, &data, &result);
  EXPECT_EQ(block.outRect, Rect16{});  // 16-bit rectangle without big-document data
  // Filled again, because the call above emptied it and the next check needs to see it left alone.
  block.outRect = {5, 6, 7, 8};
  block.bigDocument = &big;
  PluginMain(plugin, kSelectorContinue, &block, &data, &result);
  // With big-document data present, the plugin sets this flag and empties the 32-bit rectangle
  // instead of the 16-bit one.
  EXPECT_EQ(big.plugInWantsBigDocument, 1);
  EXPECT_EQ(big.outRect32, Rect{});
  EXPECT_EQ(block.outRect, (Rect16{5, 6, 7, 8}));
  EXPECT_EQ(result, 7);

  for (std::int16_t selector : {std::int16_t{6}, std::int16_t{-1}, std::int16_t{1000}}) {
    result = 7;
    PluginMain(plugin, selector, &block, &data, &result);
    EXPECT_EQ(result, kBadParameters) << selector;
  }
  // A null block is answered with an error code, even for a known selector.
  result = 7;
  PluginMain(plugin, kSelectorStart, nullptr, &data, &result);
  EXPECT_EQ(result, kBadParameters);
}

TEST(PluginEntry, FailuresInsideASelectorStayInside) {
  ScopedTmpDir tmp;
  // A host whose channel read throws halfway through the export, and one
  // whose about box throws.
  FakeHost host;
  host.bounds = {0, 0, 10, 10};
  // The fourth read of this channel throws, when part of the layer has already been exported.
  host.AddLayer("A").channels[2]->throwAtRead = 4;
  ParameterBlock block;
  block.host = &host;
  std::int16_t result = 0;
  Plugin plugin;
  PluginMain(plugin, kSelectorStart, &block, nullptr, &result);
  EXPECT_EQ(result, kPluginFailed);
  // The hand-over's files were deleted on the way out.
  EXPECT_TRUE(plugin.TempFiles().Paths().empty());
  const fs::path own = tmp.path / ("tavo-" + std::to_string(::geteuid()));
  // The per-user folder keeps its one subfolder, but nothing is left inside it.
  ASSERT_EQ(FolderNames(own).size(), 1u);
  EXPECT_TRUE(FolderNames(own / FolderNames(own)[0]).empty());

  struct ThrowingAbout : FakeHost {
    // Throws an int, which a handler for std::exception would miss; only a catch-all turns it into
    // a result.
    void ShowAbout(const std::string&) override { throw 42; }
  } about;
  block.host = &about;
  result = 0;
  PluginMain(kSelectorAbout, &block, nullptr, &result);  // the process-wide entry
  EXPECT_EQ(result, kPluginFailed);
}

}  // namespace
