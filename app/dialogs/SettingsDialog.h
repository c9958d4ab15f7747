#pragma once
// The settings dialog: the engine's settings, the shell's automatic
// scrolling and the mat scale, edited together. Built over the engine each
// time it is needed; its controls carry their ids as object names.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/StoredSettings.h"
#include "app/dialogs/ToolTipDialog.h"
#include "app/document/ViewHints.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class CFrameworkDocument;
class COutsideProgramsBox;
class ZEL;

class CSettingsDialog : public CToolTipDialog {
public:
  // The colour chooser: the chosen packed colour, or nothing on Cancel.
  using ColourChooser = std::function<std::optional<int>(int initial, QWidget* parent)>;
  // Tests answer the colour chooser; none restores the standard dialog.
  static void SetColourChooser(ColourChooser chooser);

  explicit CSettingsDialog(const ZEL& engine, QWidget* parent = nullptr);

  // Runs the dialog modally; QDialog::Accepted on OK.
  int DoModal(bool editable);
  bool IsEditable() const { return editable_; }

  // Gives the engine every changed value; true when an engine setting
  // changed. The mat unit length is converted from inches when the unit
  // box shows inches.
  bool Apply(ZEL& engine) const;
  void LoadDefaults() { values_.LoadDefaults(); }
  void ReadFromRegistry() { values_.ReadFromRegistry(); }
  void WriteToRegistry() const { values_.WriteToRegistry(); }

  const StoredSettings& Values() const { return values_; }
  // The mat unit length in the unit the box shows.
  double MatUnitShown() const { return matUnit_; }

  void OnInitDialog() override;
  void accept() override;

protected:
  void AddToolTips() override;
  void EnableControls() override;

private:
  // An edit and the setting it shows; the mat unit length's is shown in
  // the unit the box shows.
  struct Field {
    QLineEdit* edit;
    ZELSettingId id;
  };
  // Moves the values into the controls, or (save) back, checking every
  // edit the user changed in order; false, with the message shown and the
  // focus on the edit, when one holds no number or one out of range. An
  // edit that still shows the value it was given keeps that value.
  bool UpdateData(bool save);
  void OnDefaults();
  void OnChooseColour(int* member);
  void OnMatUnitChanged(int index);
  QWidget* Control(int id) const;

  StoredSettings values_;
  double matUnit_ = 100.0;
  bool editable_ = true;
  QComboBox* units_ = nullptr;
  COutsideProgramsBox* programs_ = nullptr;
  std::vector<Field> fields_;
  std::vector<std::pair<QCheckBox*, int*>> checks_;
};

// The message of a settings change that could not be stored: the file,
// the cause on a line after it.
inline constexpr int kSettingsNotStoredText = 35081;

// The Settings command over the document's engine: the dialog, editable
// unless the document is busy. On OK the values go to the engine and to the
// settings store, the document is marked modified when an engine setting
// changed, and every view receives hint 15; when the settings file could not
// be written, an error box names it and the cause. True on OK.
bool RunSettingsCommand(CFrameworkDocument& document, ZEL& engine, bool editable, QWidget* parent = nullptr);
