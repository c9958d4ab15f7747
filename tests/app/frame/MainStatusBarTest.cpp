// The status bar's message stack, its panes and the tool-tip helpers.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>

#include <string>
#include <vector>

#include "app/dialogs/ToolTipDialog.h"
#include "app/frame/MainStatusBar.h"

namespace {

// Checks that the status bar shows the right text in each pane and that tool tips load, attach and
// wrap as expected. The first test runs small scripts of pushes, pops and base changes on a fresh
// bar, then compares the whole stack and the message pane. The second checks the indicator panes
// against a table and measures how their widths follow their texts. The last covers the tip
// functions. Tips set on widgets are rich text, so they go through a QTextDocument that strips the
// markup and trims the ends before they are compared.
std::string Plain(const QString& richText) {
  QTextDocument document;
  document.setHtml(richText);
  return document.toPlainText().trimmed().toStdString();
}

}  // namespace

TEST(MainStatusBar, MessageStack) {
  enum Op { Push, Pop, Base };
  struct Step {
    Op op;
    // For Push and Base this is the string to load. For Pop it names the entry to remove; 0 or an
    // id not on the stack takes the top one instead, but the bottom entry never goes.
    int id;
  };
  // 30000 "Loading project...", 30001 "Saving project...", 30104 "Please
  // wait...", 30004 is never pushed.
  const struct {
    const char* name;
    std::vector<Step> steps;
    // Listed from bottom to top, so the last element is what pane 0 must show.
    std::vector<std::string> stack;
  } cases[] = {
      {"pop by id removes that entry", {{Push, 30000}, {Push, 30001}, {Pop, 30000}},
       {"Ready (for Help, press F1)", "Saving project..."}},
      {"pop by an id not on the stack removes the top", {{Push, 30000}, {Pop, 30004}},
       {"Ready (for Help, press F1)"}},
      {"pop by 0 removes the top", {{Push, 30000}, {Push, 30001}, {Pop, 0}},
       {"Ready (for Help, press F1)", "Loading project..."}},
      {"the bottom entry stays", {{Pop, 0}, {Pop, 30000}}, {"Ready (for Help, press F1)"}},
      {"a base text under a push waits for the pop", {{Push, 30000}, {Base, 30104}},
       {"Please wait...", "Loading project..."}},
  };
  for (const auto& c : cases) {
    CMainStatusBar bar;
    bar.SetIndicators(kMainIndicators, 6);
    // Pushing 0 lays down the "Ready" text as the bottom entry, which is why a script of pops
    // alone still expects one entry.
    bar.PushText(0);
    for (const Step& s : c.steps) {
      if (s.op == Push) bar.PushText(s.id);
      if (s.op == Pop) bar.PopText(s.id);
      if (s.op == Base) bar.SetBaseText(s.id);
    }
    EXPECT_EQ(bar.Stack(), c.stack) << c.name;
    EXPECT_EQ(bar.GetPaneText(0), c.stack.back()) << c.name;
  }

  CMainStatusBar bar;
  bar.PushText(0);
  bar.PushText(30000);
  // Replaces the bottom entry while a push covers it, so pane 0 changes only once that push is
  // popped.
  bar.SetBaseText(30104);
  EXPECT_EQ(bar.GetPaneText(0), "Loading project...");
  bar.PopText(0);
  EXPECT_EQ(bar.GetPaneText(0), "Please wait...");
  // The result is the text pane 0 held just before the call, not the new one.
  EXPECT_EQ(bar.ShowText("x"), "Please wait...");
}

TEST(MainStatusBar, PanesShowTheirTextsAndTipsAndFitTheirTexts) {
  CMainStatusBar bar;
  ASSERT_TRUE(bar.Create(nullptr, kMainIndicators, 6));
  const struct {
    int id;
    const char* text;
    const char* tip;
  } panes[] = {
      {40013, "???????????", "Image currently loaded or closest image to current viewpoint"},
      {40016, "Lens ?? calibrated", "Whether the lens has been calibrated."},
      {40001, "Using \?\?\? views of \?\?\? (\?\?\?\?\?\?\?\?\?\?\?)",
       "How many images there are in the current project, how many are not rejected and the currently "
       "displayed image if any"},
      {40002, "Using ?????? triangles of ??????",
       "How many triangles in the currently displayed decimated mesh and the maximum in the model"},
      {40003, "View-dependent texture map ??? generated",
       "Whether texture maps or view-dependent texture maps have been generated"},
  };
  ASSERT_EQ(bar.PaneCount(), 6);
  for (int i = 1; i < 6; ++i) {
    // Pane 0 holds the messages and has no row here, so pane 1 matches row 0, id 40013.
    const auto& expected = panes[i - 1];
    EXPECT_EQ(bar.GetItemId(i), expected.id);
    EXPECT_EQ(bar.CommandToIndex(expected.id), i);
    EXPECT_EQ(bar.GetPaneText(i), expected.text);
    EXPECT_EQ(Plain(bar.Pane(i)->toolTip()), expected.tip);
  }

  // Every pane is as wide as its text in the bar's font, and follows it.
  const QFontMetrics metrics(bar.font());
  const int before = bar.Pane(3)->width();
  const std::string shorter = bar.GetPaneText(3);
  const std::string longer = "Using 120 views of 124 (IMG_0042.JPG, the current image)";
  bar.SetPaneText(3, longer);
  EXPECT_EQ(bar.GetPaneText(3), longer);
  // Comparing differences cancels whatever fixed padding a pane adds around its text.
  EXPECT_EQ(bar.Pane(3)->width() - before, metrics.horizontalAdvance(QString::fromStdString(longer)) -
                                               metrics.horizontalAdvance(QString::fromStdString(shorter)));
  EXPECT_GT(bar.Pane(3)->width(), before);
  // The same subtraction across two panes also requires both to have equal padding.
  EXPECT_EQ(bar.Pane(2)->width() - bar.Pane(1)->width(),
            metrics.horizontalAdvance("Lens ?? calibrated") - metrics.horizontalAdvance("???????????"));

  EXPECT_EQ(CMainStatusBar::LoadStatusText(0), "Ready (for Help, press F1)");
  EXPECT_EQ(CMainStatusBar::LoadStatusText(40016), "Lens ?? calibrated");
}

TEST(ToolTips, TextsAndTheirWidth) {
  EXPECT_EQ(LoadTipText(34000, true), "Reducing this will create less mask color.\nPlease enter a number between 0 and 10.");
  EXPECT_EQ(LoadTipText(34001, true), "This will remove shadows on the backdrop from being treated as part of the object.");
  // Here the pane's text and its tip come back joined by a newline, while the pane's own tool tip
  // above holds just the second part.
  EXPECT_EQ(LoadTipText(40016), "Lens ?? calibrated\nWhether the lens has been calibrated.");

  QWidget control;
  EXPECT_TRUE(AddToolTip(&control, 34000));
  EXPECT_EQ(Plain(control.toolTip()), LoadTipText(34000));
  EXPECT_FALSE(AddToolTip(nullptr, 34000));
  EXPECT_FALSE(AddToolTip(&control, 12345));  // no such string

  // A tip shows no wider than 350 pixels, a short one on one line.
  for (int id : {34012, 34013, 34025}) {
    const QString tip = TipRichText(LoadTipText(id));
    QLabel label(tip);
    label.setWordWrap(true);
    // The slack covers the label's margin on both sides plus 10 pixels; with a margin of 0 the
    // limit is 360.
    EXPECT_LE(label.sizeHint().width(), 350 + 2 * label.margin() + 10) << id;
    // More than two lines high shows that the text really wrapped, so the width check isn't met by
    // a short tip.
    EXPECT_GT(label.sizeHint().height(), 2 * QFontMetrics(label.font()).height()) << id;
  }
  QLabel shortTip(TipRichText(LoadTipText(34008)));
  // Word wrap stays off here, so a second line could come only from the tip's own text or markup.
  EXPECT_LT(shortTip.sizeHint().height(), 2 * QFontMetrics(shortTip.font()).height());
}
