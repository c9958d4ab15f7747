#pragma once
// The plug-in's entry: the editor calls it with a selector and the filter
// parameter block.

#include <cstdint>

#include "plugin/PluginHost.h"

namespace tavo::plugin {

class Plugin;

inline constexpr std::int16_t kSelectorAbout = 0;
inline constexpr std::int16_t kSelectorParameters = 1;
inline constexpr std::int16_t kSelectorPrepare = 2;
inline constexpr std::int16_t kSelectorStart = 3;
inline constexpr std::int16_t kSelectorContinue = 4;
inline constexpr std::int16_t kSelectorFinish = 5;

// Results written by the entry.
inline constexpr std::int16_t kBadParameters = -30100;  // unknown selector, or no parameter block
inline constexpr std::int16_t kPluginFailed = -1;       // a failure inside a selector

struct Rect16 {
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect16&) const = default;
};

// The big-document part of the parameter block (32-bit coordinates).
struct BigDocumentData {
  std::int32_t plugInWantsBigDocument = 0;
  Rect outRect32;
};

struct ParameterBlock {
  Host* host = nullptr;
  std::int32_t bufferSpace = 0;  // requests the Prepare selector sets
  std::int32_t maxSpace = 0;
  Rect16 outRect;
  BigDocumentData* bigDocument = nullptr;
};

// The about box's text.
const char* AboutText();

// Dispatches one selector to plugin: 0 About, 1 Parameters, 2 Prepare,
// 3 Start (one hand-over), 4 Continue (empties the output rectangle, which
// ends the editor's filter loop with no pixel changed), 5 Finish. For those
// the result keeps the editor's value; any other selector writes -30100.
// Nothing thrown inside a selector leaves the entry: the result then reads
// -1.
void PluginMain(Plugin& plugin, std::int16_t selector, ParameterBlock* block, std::intptr_t* data,
                std::int16_t* result) noexcept;

// The same on the plug-in's one process-wide state.
void PluginMain(std::int16_t selector, ParameterBlock* block, std::intptr_t* data, std::int16_t* result) noexcept;

// That process-wide state.
Plugin& LoadedPlugin();

}  // namespace tavo::plugin
