// The registry of the main window's slots.

#include "app/frame/FrameSlots.h"

#include <QWidget>

#include <array>
#include <utility>

namespace {

// Holds the slot factories and two greeting callbacks in function-local statics, so each exists
// from its first use, even one during another source file's static initialisation. Registering
// replaces what was held. MakeFrameSlot and the Show functions look up at the moment of the call,
// so a registration counts only if it came before.
std::array<FrameSlotFactory, kFrameSlotCount>& Factories() {
  static std::array<FrameSlotFactory, kFrameSlotCount> factories;
  return factories;
}

std::function<void(QWidget*)>& SplashShower() {
  static std::function<void(QWidget*)> show;
  return show;
}

std::function<void(QWidget*, QWidget*)>& WelcomeDialog() {
  static std::function<void(QWidget*, QWidget*)> show;
  return show;
}

}  // namespace

void RegisterFrameSlot(FrameSlot slot, FrameSlotFactory factory) {
  // The enum value is the array index, unchecked: kFrameSlotCount has to grow with FrameSlot.
  Factories()[static_cast<std::size_t>(slot)] = std::move(factory);
}

bool IsFrameSlotRegistered(FrameSlot slot) { return static_cast<bool>(Factories()[static_cast<std::size_t>(slot)]); }

QWidget* MakeFrameSlot(FrameSlot slot, const FrameSlotPlace& place) {
  const FrameSlotFactory& factory = Factories()[static_cast<std::size_t>(slot)];
  if (!factory) return new QWidget(place.parent);
  return factory(place);
}

void RegisterSplashShower(std::function<void(QWidget*)> show) { SplashShower() = std::move(show); }

void RegisterWelcomeDialog(std::function<void(QWidget*, QWidget*)> show) { WelcomeDialog() = std::move(show); }

void ShowRegisteredSplash(QWidget* owner) {
  if (SplashShower()) SplashShower()(owner);
}

bool ShowRegisteredWelcomeDialog(QWidget* owner, QWidget* processingBar) {
  if (!WelcomeDialog()) return false;
  WelcomeDialog()(owner, processingBar);
  return true;
}
