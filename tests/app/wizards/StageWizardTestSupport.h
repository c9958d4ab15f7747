#pragma once
// Shared pieces of the tests of the main road's wizards: a main window that
// hands a wizard's closing notice to the document, as the project frame
// does, and pictures of the wizard for review in the test's output folder.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>

#include "app/core/CommandRouter.h"
#include "app/document/ZELDoc.h"

namespace stage_wizard_test {

class Frame : public QWidget, public CMessageReceiver {
public:
  std::intptr_t OnRegisteredMessage(RegisteredMessage message, std::uintptr_t wparam, std::intptr_t) override {
    if (message != RegisteredMessage::WizardClosed || !doc) return 0;
    doc->OnWizardClosed(wparam);
    return 1;
  }
  CZELDoc* doc = nullptr;
};

inline void PictureOf(QWidget& wizard, const char* name) {
  const std::filesystem::path out(TAVO_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(out);
  const QImage shot = wizard.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString((out / name).string()), "PNG"));
}

}  // namespace stage_wizard_test
