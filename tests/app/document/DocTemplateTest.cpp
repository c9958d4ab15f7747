// New, Open, Save and the recent-file list over one document.

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <fstream>

#include "app/core/StringTable.h"
#include "app/document/DocTemplate.h"
#include "app/document/ZELDoc.h"
#include "platform/CVGSettings.h"
#include "tests/support/ScriptedPrompter.h"

namespace {

// Forwards each document event to the base class and records it, so a test can tell a kept
// document from a reloaded one. The template reuses one document object for New and Open, so the
// counters and the saved list accumulate across calls.
class StandInDocument : public CFrameworkDocument {
public:
  bool OnNewDocument() override {
    ++news;
    return CFrameworkDocument::OnNewDocument();
  }
  // The base result is dropped and openSucceeds is returned instead, so the test picks the outcome
  // and files such as a.zel need not be created.
  bool OnOpenDocument(const std::filesystem::path& path) override {
    ++opens;
    CFrameworkDocument::OnOpenDocument(path);
    return openSucceeds;
  }
  bool OnSaveDocument(const std::filesystem::path& path) override {
    // Recorded before the base call, so a save that then fails is listed too.
    saved.push_back(path);
    return CFrameworkDocument::OnSaveDocument(path);
  }
  int news = 0;
  int opens = 0;
  bool openSucceeds = true;
  std::vector<std::filesystem::path> saved;
};

CZELDocTemplate StandInTemplate() {
  return CZELDocTemplate([] { return std::make_unique<StandInDocument>(); }, [] { return nullptr; });
}

// The cast is unchecked: use it only on a template from StandInTemplate, and only once New or Open
// has given it a document.
StandInDocument& Doc(CZELDocTemplate& t) { return *static_cast<StandInDocument*>(t.GetDocument()); }

// Needs TMPDIR set in the environment, as the tests build their file paths on it.
std::filesystem::path Scratch() { return std::filesystem::path(std::getenv("TMPDIR")); }

class DocTemplate : public ::testing::Test {
protected:
  // QSettings persists between tests and runs, so leftover recent files would break the exact list
  // comparisons below.
  void SetUp() override { QSettings("Brelmont, Inc.", "Zovrin Tavo 3D CX").clear(); }
};

}  // namespace

TEST_F(DocTemplate, ReopeningTheModifiedOpenProjectAsks) {
  CZELDocTemplate t = StandInTemplate();
  const std::filesystem::path path = Scratch() / "a.zel";
  ASSERT_TRUE(t.OpenDocumentFile(path));
  EXPECT_EQ(Doc(t).opens, 1);

  // Not modified: the open project is kept, nothing is asked.
  {
    CScriptedPrompter prompter;
    // The extra "." spells the same file differently, and it must still be recognised as the open
    // project.
    EXPECT_EQ(t.OpenDocumentFile(Scratch() / "." / "a.zel"), t.GetDocument());
    EXPECT_EQ(Doc(t).opens, 1);
  }
  // Modified, No: kept as it is.
  Doc(t).SetModifiedFlag(true);
  {
    CScriptedPrompter prompter;
    prompter.Expect(33008, MessageAnswer::No);
    // No still returns the open document, unlike Cancel on the save question, which returns null.
    EXPECT_EQ(t.OpenDocumentFile(path), t.GetDocument());
    EXPECT_EQ(Doc(t).opens, 1);
    EXPECT_TRUE(Doc(t).IsModified());
    EXPECT_EQ(prompter.asked[0].title, "");  // title 100 has no text
  }
  // Modified, Yes: reloaded without a save question.
  {
    CScriptedPrompter prompter;
    prompter.Expect(33008, MessageAnswer::Yes);
    EXPECT_EQ(t.OpenDocumentFile(path), t.GetDocument());
    // The count going from 1 to 2 proves a real reload, which also clears the modified flag.
    EXPECT_EQ(Doc(t).opens, 2);
    EXPECT_FALSE(Doc(t).IsModified());
  }
}

TEST_F(DocTemplate, ReplacingAModifiedProjectAsksToSaveAndCancelKeepsIt) {
  CZELDocTemplate t = StandInTemplate();
  ASSERT_TRUE(t.NewDocument());
  Doc(t).SetModifiedFlag(true);
  {
    CScriptedPrompter prompter;
    // One answer is queued per call, since New, Open and CanClose each ask again while the
    // document stays modified.
    prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
    EXPECT_EQ(t.NewDocument(), nullptr);
    prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
    EXPECT_EQ(t.OpenDocumentFile(Scratch() / "b.zel"), nullptr);
    prompter.Expect(kAskToSaveText, MessageAnswer::Cancel);
    EXPECT_FALSE(t.CanClose());
    EXPECT_EQ(prompter.asked[0].text, "Save changes to Untitled?");
  }
  // The single count comes from the first NewDocument above: Cancel stops both calls before they
  // reach the document.
  EXPECT_EQ(Doc(t).news, 1);
  EXPECT_EQ(Doc(t).opens, 0);
  EXPECT_TRUE(Doc(t).IsModified());
  // Yes saves through the save dialog first.
  {
    CScriptedPrompter prompter;
    prompter.Expect(kAskToSaveText, MessageAnswer::Yes);
    // The project has no path yet, so Yes leads on to the file dialog, and the path chosen here is
    // the one passed to OnSaveDocument.
    prompter.ExpectFiles(std::vector<std::filesystem::path>{Scratch() / "saved.zel"});
    EXPECT_TRUE(t.NewDocument());
    EXPECT_EQ(prompter.fileRequests[0].type, kFileSaveProject);
  }
  EXPECT_EQ(Doc(t).saved, std::vector<std::filesystem::path>{Scratch() / "saved.zel"});
  EXPECT_EQ(Doc(t).news, 2);
}

TEST_F(DocTemplate, RecentFilesKeepTheLastFourMostRecentFirst) {
  CZELDocTemplate t = StandInTemplate();
  for (const char* name : {"1.zel", "2.zel", "3.zel", "4.zel", "5.zel"}) ASSERT_TRUE(t.OpenDocumentFile(Scratch() / name));
  const std::vector<std::filesystem::path> expected = {Scratch() / "5.zel", Scratch() / "4.zel", Scratch() / "3.zel",
                                                       Scratch() / "2.zel"};
  EXPECT_EQ(LoadRecentFiles(), expected);
  // The stored keys count from 1 and the vector from 0, so File1 holds expected[0], which is
  // 5.zel.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(GetProfileString("Recent File List", "File" + std::to_string(i + 1), ""), expected[i].string());

  // Reopening an entry moves it to the front; one that fails leaves the list.
  ASSERT_TRUE(t.OpenRecentFile(2));
  // Index 2 of 5, 4, 3, 2 is 3.zel, so the list becomes 3, 5, 4, 2. Index 3 is then 2.zel, whose
  // failed open leaves 3, 5, 4.
  EXPECT_EQ(LoadRecentFiles().front(), Scratch() / "3.zel");
  Doc(t).openSucceeds = false;
  EXPECT_FALSE(t.OpenRecentFile(3));
  EXPECT_EQ(LoadRecentFiles(),
            (std::vector<std::filesystem::path>{Scratch() / "3.zel", Scratch() / "5.zel", Scratch() / "4.zel"}));
}

TEST_F(DocTemplate, ProjectDocumentOpensSavesAndFailsCleanly) {
  CZELDocTemplate t([] { return std::make_unique<CZELDoc>(); }, [] { return nullptr; });
  ASSERT_TRUE(t.NewDocument());
  // This reference is used to the end of the test, which relies on the template keeping the same
  // document object through every open, even a failed one.
  auto& doc = *static_cast<CZELDoc*>(t.GetDocument());
  const std::filesystem::path project = Scratch() / "empty.zel";
  {
    CScriptedPrompter prompter;
    prompter.ExpectFiles(std::vector<std::filesystem::path>{project});
    ASSERT_TRUE(t.SaveDocument(false));
  }
  EXPECT_TRUE(std::filesystem::exists(project));
  EXPECT_EQ(doc.GetPathName(), project);

  // A file that is no project: 35022 with its path, and an empty project
  // whose next new project asks for no photographs.
  const std::filesystem::path junk = Scratch() / "junk.zel";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // open below reads it.
  std::ofstream(junk) << "not a project";
  {
    CScriptedPrompter prompter;
    prompter.Expect(35022);
    EXPECT_EQ(t.OpenDocumentFile(junk), nullptr);
    EXPECT_EQ(prompter.asked[0].title, "Loading project...");
    EXPECT_EQ(prompter.asked[0].args, std::vector<std::string>{junk.string()});
    // The reader's refusal: what the file is not, and what it starts with.
    EXPECT_EQ(prompter.asked[0].cause, "error opening 3D Z.E.L. file: " + junk.string() +
                                           " is not a project file: its first line \"not a project\" is not a "
                                           "record of a project");
  }
  EXPECT_EQ(doc.GetEngine().GetImageCount(), 0);
  EXPECT_TRUE(doc.GetPathName().empty());
  // Saving alone put the project in the list, as it has not been opened yet; the failed open added
  // nothing.
  EXPECT_EQ(LoadRecentFiles(), std::vector<std::filesystem::path>{project});

  // A hand-over list never becomes the project's path.
  const std::filesystem::path list = Scratch() / "tavo3d.zel_3in";
  ASSERT_TRUE(t.OpenDocumentFile(list));
  // The list's path is kept apart from the project path, so the open succeeds while GetPathName
  // stays empty and the recent files stay unchanged.
  EXPECT_EQ(doc.GetHandOverPath(), list);
  EXPECT_TRUE(doc.GetPathName().empty());
  EXPECT_EQ(LoadRecentFiles(), std::vector<std::filesystem::path>{project});

  // The saved project opens again.
  ASSERT_TRUE(t.OpenDocumentFile(project));
  EXPECT_FALSE(doc.IsFresh());
}
