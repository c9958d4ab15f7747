/*
 * Registers a factory for each bar the main window can hold. A factory makes its bar under
 * place.parent and runs Create, which must succeed before the bar is handed out; on failure it
 * deletes the bar and returns null. The three palettes share one template, which also attaches the
 * view given as place.partner.
 */
#include "views/bars/BarSlots.h"

#include "app/frame/FrameSlots.h"
#include "views/PaintView.h"
#include "views/ZELEditModelView.h"
#include "views/ZELGLPhotoView.h"
#include "views/bars/MarkerBar.h"
#include "views/bars/MaskPaletteBar.h"
#include "views/bars/ModelPaletteBar.h"
#include "views/bars/PaletteTabBar.h"
#include "views/bars/ProcessingBar.h"

namespace {

// A bar made and attached to its page's view, or none when it cannot be
// made.
template <typename Bar, typename View>
QWidget* MakePalette(const FrameSlotPlace& place) {
  auto* bar = new Bar(place.parent);
  if (!bar->Create()) {
    delete bar;
    return nullptr;
  }
  // A partner that is null or of another type casts to null, so the bar is still returned, with no
  // view attached.
  bar->SetView(dynamic_cast<View*>(place.partner));
  return bar;
}

}  // namespace

void RegisterBarSlots() {
  RegisterFrameSlot(FrameSlot::ProcessingBar, [](const FrameSlotPlace& place) -> QWidget* {
    auto* bar = new CProcessingBar(place.parent);
    if (!bar->Create()) {
      delete bar;
      return nullptr;
    }
    return bar;
  });
  // The tabs in the workspace's order: markers, mask, model.
  RegisterFrameSlot(FrameSlot::TabBar, [](const FrameSlotPlace& place) -> QWidget* {
    auto* bar = new CPaletteTabBar(place.parent);
    if (!bar->Create()) {
      delete bar;
      return nullptr;
    }
    bar->AddTab(30307, 40043);
    bar->AddTab(30300, 40041);
    bar->AddTab(30301, 40042);
    return bar;
  });
  RegisterFrameSlot(FrameSlot::MaskPalette, MakePalette<CMaskPaletteBar, CPaintView>);
  RegisterFrameSlot(FrameSlot::ModelPalette, MakePalette<CModelPaletteBar, CZELEditModelView>);
  RegisterFrameSlot(FrameSlot::MarkerPalette, MakePalette<CMarkerBar, CZELGLPhotoView>);
}
