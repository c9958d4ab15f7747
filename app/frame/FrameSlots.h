#pragma once
// The places of the main window that other parts of the program fill: the
// image list, the three working views with their palette bars, the tab bar,
// the processing tool bar and the hidden print view. Each part registers a
// factory for its slot before the main window is made; a slot without one
// gets an empty stand-in. The frame hands each factory the project document
// and the command router it works with, so that the views are given their
// document rather than looking it up.

#include <functional>

class CCommandRouter;
class CZELDoc;
class QWidget;

enum class FrameSlot {
  ImageList,      // the upper pane of the project frame
  MaskView,       // page 40041
  ModelView,      // page 40042
  MarkerView,     // page 40043
  MaskPalette,    // palette bars, each made with its page's view as partner
  ModelPalette,
  MarkerPalette,
  TabBar,         // the palette tab bar (a plain tab bar when none is registered)
  ProcessingBar,  // the main window's tool bar
  MatView,        // the hidden view that prints the mat
};
inline constexpr int kFrameSlotCount = 10;

// What the frame hands a slot's factory. parent: the widget that will hold
// the slot's widget; partner: the view a palette bar belongs to, else none;
// document and router: the frame's project document and command router
// (none for a frame made without them).
struct FrameSlotPlace {
  QWidget* parent = nullptr;
  QWidget* partner = nullptr;
  CZELDoc* document = nullptr;
  CCommandRouter* router = nullptr;
};

using FrameSlotFactory = std::function<QWidget*(const FrameSlotPlace& place)>;

// An empty factory takes the registration back.
void RegisterFrameSlot(FrameSlot slot, FrameSlotFactory factory);
// The slot's widget, or an empty widget (child of place.parent) when no
// factory is registered; none when the registered factory fails.
QWidget* MakeFrameSlot(FrameSlot slot, const FrameSlotPlace& place);
bool IsFrameSlotRegistered(FrameSlot slot);

// A working view of the workspace learns when it becomes the current view
// (and when it stops being it): the moment to take its commands on the
// router's current-view level.
class CWorkspacePage {
public:
  virtual ~CWorkspacePage() = default;
  virtual void OnActivateView(bool activate) = 0;
};

// The splash window shown when the main window is created, and the welcome
// dialog (owner, the processing bar's icons as the bar).
void RegisterSplashShower(std::function<void(QWidget* owner)> show);
void RegisterWelcomeDialog(std::function<void(QWidget* owner, QWidget* processingBar)> show);
void ShowRegisteredSplash(QWidget* owner);
// False when no welcome dialog is registered.
bool ShowRegisteredWelcomeDialog(QWidget* owner, QWidget* processingBar);
