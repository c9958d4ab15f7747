// The model page's keys in the main window: Ctrl+Z reaches the model view
// through the router while its page is current, and nothing of it once
// another page is.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <memory>

#include "app/core/CommandRouter.h"
#include "app/core/StoredSettings.h"
#include "app/core/ZELApp.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "app/document/ZELModel.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/Workspace.h"
#include "app/frame/ZELAppFrame.h"
#include "engine/ZELPrivateData.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ShellTestSupport.h"
#include "views/ZELEditModelView.h"

namespace {

char g_keysName[] = "tavo3d";

// The model's first vertex, where the edits below move it.
float FirstVertexX(ZEL& engine) { return engine.Data().vertices[0].x; }

// An undoable edit of the model: the undo point, then a vertex moved; the
// enabling pass follows, as after any command.
void EditModel(CZELDoc& doc, float x) {
  doc.GetEngine().PushModel();
  doc.GetEngine().Data().vertices[0].x = x;
  doc.GetModel()->RefreshModel();
  CCommandRouter::Current()->UpdateAll();
}

TEST(ModelViewKeys, CtrlZUndoesTheModelEditOnlyOnTheModelPage) {
  WriteGLRenderSoftware(true);
  RegisterModelViewSlot();
  int argc = 1;
  char* argv[2] = {g_keysName, nullptr};
  auto app = std::make_unique<CZELApp>(argc, argv, [] { return std::make_unique<shell_test::NewProjectDoc>(); });
  ASSERT_NE(app->DocTemplate().NewDocument(), nullptr);
  auto* frame = dynamic_cast<CZELAppFrame*>(app->DocTemplate().GetFrame());
  ASSERT_NE(frame, nullptr);
  auto* doc = dynamic_cast<CZELDoc*>(app->DocTemplate().GetDocument());
  ASSERT_NE(doc, nullptr);
  exportfixtures::Tetrahedron(doc->GetEngine());
  doc->GetModel()->RefreshModel();

  frame->showMaximized();
  frame->setGeometry(frame->screen()->availableGeometry());
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QTest::keyClick(frame, Qt::Key_F3);
  shell_test::Settle();
  ASSERT_EQ(frame->GetWorkspace()->GetCurrentPage(), 40042);
  ASSERT_NE(dynamic_cast<CZELEditModelView*>(frame->GetWorkspace()->GetCurrentView()), nullptr);

  EditModel(*doc, -3.0f);
  ASSERT_TRUE(app->Router().IsEnabled(CZELEditModelView::kUndoCommand));
  QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
  shell_test::Settle();
  EXPECT_FLOAT_EQ(FirstVertexX(doc->GetEngine()), 0.0f) << "the edit was undone";

  QTest::keyClick(frame, Qt::Key_F2);
  shell_test::Settle();
  ASSERT_EQ(frame->GetWorkspace()->GetCurrentPage(), 40041);
  EditModel(*doc, -5.0f);
  QTest::keyClick(frame, Qt::Key_Z, Qt::ControlModifier);
  shell_test::Settle();
  EXPECT_FLOAT_EQ(FirstVertexX(doc->GetEngine()), -5.0f) << "the mask page's Ctrl+Z left the model";

  app->DocTemplate().CloseAll();
  app.reset();
  RegisterFrameSlot(FrameSlot::ModelView, {});
}

}  // namespace
