#pragma once
// The image view's small marker pictures, drawn in code so that each mask
// matches its drawing exactly: the three 32 x 32 marker sprites with their
// masks, the hit mask, the two marker cursors and the navigation arrows.
//
// Sprite rows run from the bottom up (row 0 is the lowest), the order in
// which the sprite textures are built and in which clicks are hit-tested.
// The pin's tip, the marker point, lies at column 3, row 2.

#include <QCursor>
#include <QIcon>

#include <array>
#include <cstdint>

class CDIBSection;

inline constexpr int kMarkerSpriteSize = 32;

struct MarkerSpriteBitmap {
  std::array<std::uint8_t, kMarkerSpriteSize * kMarkerSpriteSize * 3> colour{};
  std::array<std::uint8_t, kMarkerSpriteSize * kMarkerSpriteSize> alpha{};
};

// 855 (normal, mask 856), 857 (selected, mask 856) or 859 (nearest, mask
// 860); any other id gives an empty picture.
MarkerSpriteBitmap MarkerSprite(int bitmapId);
// The colour a sprite shows at its tip (red, green, blue).
std::array<std::uint8_t, 3> MarkerSpriteColour(int bitmapId);
// A 24-bit copy of mask 856: white where the sprite is, black elsewhere,
// bottom row first in memory.
void LoadMarkerHitMask(CDIBSection& dib);
// 865 (a new marker) or 866 (place the selected marker); the arrow otherwise.
QCursor MarkerCursor(int cursorId);
// 887 first, 888 next, 889 last, 890 previous.
QIcon NavigationIcon(int iconId);
