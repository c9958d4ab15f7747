/*
 * Turns the editor's selector calls into actions on a Plugin object and keeps exceptions from
 * reaching the editor. The entry without a Plugin argument supplies the process-wide object and
 * passes the call on to the other, which checks the arguments before it touches the block. Only
 * Start runs a hand-over.
 */
#include "plugin/PluginMain.h"

#include "plugin/Session.h"

namespace tavo::plugin {

const char* AboutText() {
  return "Tavo Model 4.0\n"
         "Hands the RGB layers of the open document to Zovrin Tavo 3D and brings the finished model back "
         "as a 3D layer.";
}

void PluginMain(Plugin& plugin, std::int16_t selector, ParameterBlock* block, std::intptr_t* /*data*/,
                std::int16_t* result) noexcept {
  auto fail = [&](std::int16_t code) {
    if (result != nullptr) *result = code;
  };
  if (selector < kSelectorAbout || selector > kSelectorFinish) return fail(kBadParameters);
  if (block == nullptr || block->host == nullptr) return fail(kBadParameters);
  try {
    if (block->bigDocument != nullptr) block->bigDocument->plugInWantsBigDocument = 1;
    switch (selector) {
      case kSelectorAbout:
        block->host->ShowAbout(AboutText());
        break;
      case kSelectorPrepare:
        block->bufferSpace = 0;
        block->maxSpace = 0;
        break;
      case kSelectorStart:
        plugin.RunSession(*block->host);
        break;
      case kSelectorContinue:
        // The flag was set just before the switch, so a block with big-document data has its
        // 32-bit rectangle emptied, and a block without it the 16-bit one.
        if (block->bigDocument != nullptr && block->bigDocument->plugInWantsBigDocument != 0)
          block->bigDocument->outRect32 = Rect{};
        else
          block->outRect = Rect16{};
        break;
      default:  // Parameters and Finish: the plug-in keeps no parameters
        break;
    }
  } catch (...) {
    fail(kPluginFailed);
  }
}

Plugin& LoadedPlugin() {
  static Plugin plugin;
  return plugin;
}

void PluginMain(std::int16_t selector, ParameterBlock* block, std::intptr_t* data, std::int16_t* result) noexcept {
  // Building the static object can throw before the inner entry's own handler is active; leaving a
  // noexcept function that way would end the process.
  try {
    PluginMain(LoadedPlugin(), selector, block, data, result);
  } catch (...) {
    if (result != nullptr) *result = kPluginFailed;
  }
}

}  // namespace tavo::plugin
