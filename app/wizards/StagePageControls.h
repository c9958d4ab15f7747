#pragma once
// Shared by the main road's wizards: a wrapped text with its control id, the
// processing group of a page (a caption, its text, which tells of the step
// at work, and the page's progress controls), and the document's opener of
// such a wizard.

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

#include "app/document/ZELDoc.h"
#include "app/wizards/WizardPage.h"

inline QLabel* StagePageText(const char* text, const char* id, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(id);
  label->setWordWrap(true);
  return label;
}

inline QGroupBox* StageProcessingGroup(CWizardProgressPage* page, const char* caption, const char* groupId,
                                       const char* text, const char* textId) {
  auto* group = new QGroupBox(QString::fromUtf8(caption), page);
  group->setObjectName(groupId);
  auto* box = new QVBoxLayout(group);
  QLabel* running = StagePageText(text, textId, group);
  page->AddRunningText(running);
  box->addWidget(running);
  box->addWidget(page->ProgressControls());
  return group;
}

// Makes the wizard in the request's mode, with the request's listener for
// its failed and cancelled steps, and shows it with Create(args); none when it could not
// be shown (Create has then undone what it set).
template <class Wizard, class... Args>
std::unique_ptr<CDocumentWizard> OpenStageWizard(CZELDoc& document, const WizardRequest& request,
                                                 const Args&... args) {
  auto wizard = std::make_unique<Wizard>(document, document.GetEngine());
  wizard->SetAutomatic(request.automatic);
  wizard->SetStopListener(request.onStop);
  if (!wizard->Create(args...)) return {};
  return wizard;
}
