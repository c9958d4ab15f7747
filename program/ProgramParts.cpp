#include "program/ProgramParts.h"

#include <QWidget>

#include "app/frame/FrameSlots.h"
#include "app/wizards/AlignWizard.h"
#include "app/wizards/CalibrateWizard.h"
#include "app/wizards/MaskWizard.h"
#include "app/wizards/SurfaceWizard.h"
#include "app/wizards/TextureWizard.h"
#include "views/ImagesView.h"
#include "views/PaintView.h"
#include "views/ProgramGreetings.h"
#include "views/ZELEditModelView.h"
#include "views/ZELGLPhotoView.h"
#include "views/bars/BarSlots.h"

void RegisterProgramParts() {
  // The project frame's upper pane: the image list of the project.
  RegisterFrameSlot(FrameSlot::ImageList, [](const FrameSlotPlace& place) -> QWidget* {
    return new CImagesView(place.parent, place.document, place.router);
  });
  // The mask page: the photograph with its mask, painted by hand.
  RegisterPaintViewSlot();
  // The marker page: the photographs in panes.
  RegisterPhotoViewSlot();
  // The model page: the model with its editing tools.
  RegisterModelViewSlot();
  // The processing tool bar, the tab bar and the pages' palettes.
  RegisterBarSlots();
  // The wizards the document opens.
  RegisterMaskWizardOpener();
  RegisterSurfaceWizardOpener();
  RegisterTextureWizardOpener();
  RegisterAlignWizardOpener();
  RegisterLensWizardOpener();
}

void RegisterProgramWindows(CCommandRouter& router) {
  // The splash, the welcome dialog and the about box.
  RegisterProgramGreetings(router);
}
