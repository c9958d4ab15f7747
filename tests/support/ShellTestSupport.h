#pragma once
// Helpers shared by the tests that run the program's windows: letting
// posted events and short timers run out, and a project document that makes
// new projects without asking for photographs.

#include <QApplication>
#include <QTest>

#include "app/document/ZELDoc.h"

namespace shell_test {

// Runs the event loop a few rounds, waiting a little in each, so that posted
// commands, deferred layouts and short timers have run.
inline void Settle(int rounds = 10, int waitMs = 5) {
  for (int i = 0; i < rounds; ++i) {
    QApplication::processEvents();
    QTest::qWait(waitMs);
  }
}

// The program's document, making new projects without the photograph dialog.
class NewProjectDoc : public CZELDoc {
public:
  NewProjectDoc() { SetSkipImageDialog(true); }
  bool OnNewDocument() override {
    SetSkipImageDialog(true);
    return CZELDoc::OnNewDocument();
  }
};

}  // namespace shell_test
