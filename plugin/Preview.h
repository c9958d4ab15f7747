#pragma once
// The document preview of the waiting dialog.

#include <optional>

#include "plugin/PluginHost.h"

namespace tavo::plugin {

// The largest rectangle of the source's aspect that fits into the target,
// centred in it (sizes truncated, spare space halved by integer division).
Rect FitRect(const Rect& source, const Rect& target);

// The active layer's red, green and blue channels read scaled into the part
// of area that FitRect gives for the document; none without a document,
// without a readable red, green and blue channel, or for an empty area.
std::optional<RgbImage> BuildPreviewImage(Host& host, const Rect& area);

}  // namespace tavo::plugin
