#pragma once
// What the image editor reads about the plug-in before it loads its code:
// the facts of the plug-in's property list and version block, kept for the
// resource files of a port into a real editor.

#include <cstdint>

namespace tavo::plugin::info {

inline constexpr const char* kName = "Tavo Model";
inline constexpr const char* kCategory = "Zovrin Tavo 3D";
inline constexpr const char* kVendorCode = "8BIM";
inline constexpr const char* kKind = "8BFM";  // a filter
inline constexpr int kInterfaceVersion = 4;
inline constexpr int kInterfaceSubVersion = 0;
inline constexpr const char* kEntryPoint = "PluginMain";
inline constexpr const char* kEnableExpression = "in (PSHOP_ImageMode, RGBMode, RGB48Mode, RGB96Mode )";
inline constexpr std::int32_t kLargestImageSide = 2000000;  // 32-bit coordinates
// All seven filter cases: straight input, straight output, no flags.
inline constexpr int kFilterCaseCount = 7;
inline constexpr const char* kFileVersion = "10.0";
inline constexpr const char* kDescription = "Tavo Model";
inline constexpr int kPropertyListId = 16000;
inline constexpr int kAboutDialogId = 16000;
inline constexpr int kWaitDialogId = 16100;
inline constexpr int kBackdropBitmapId = 109;

}  // namespace tavo::plugin::info
