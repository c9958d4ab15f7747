#pragma once
// Controls shared by the pages of the main road's wizards: a wrapped text
// with its control id, and the processing group (a caption, its text and the
// page's progress controls).

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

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
  box->addWidget(StagePageText(text, textId, group));
  box->addWidget(page->ProgressControls());
  return group;
}
