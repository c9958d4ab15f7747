#pragma once
// What a file dialog's type code fixes (open or save, the list of file
// types, the default extension), the comma-separated name lists that stand
// for a ready multi-selection, and the export dialog's file-type rules.
// Plain C++, used by the dialogs and by code that takes a selection without
// showing one.

#include <filesystem>
#include <string>
#include <vector>

struct FileTypeCode {
  bool save = false;
  bool multiSelection = false;
  // "Description|patterns|Description|patterns|...|", patterns joined by "; ".
  const char* filter = "";
  const char* defaultExtension = "";  // without its point; empty for none
};

// The table entry of a type code (0, 1, 3, 4, 5, 7); an open dialog of
// images for an unknown code.
const FileTypeCode& GetFileTypeCode(int code);

struct FilterEntry {
  std::string description;
  std::string pattern;  // as in the filter string: "*.jpg; *.ppm"
};
std::vector<FilterEntry> GetFilterEntries(int code);

// The filter entries as name filters of the form "Description (*.a *.b)":
// the description without its own pattern list, then every pattern.
std::vector<std::string> GetNameFilters(int code);

// The extension (without its point) of entry index, counted from 1, of the
// code's filter: what follows the last point of the entry's pattern; empty
// past the last entry.
std::string GetFilterExtension(int code, int index);

// A comma-separated name list, as the hand-over and the welcome dialog give
// a selection: names up to the first empty one. With more than one name the
// first is the folder and the others are file names in it; a single name is
// a path of its own. When the code has a default extension, each file name
// gets it in place of its own.
struct NameList {
  std::filesystem::path folder;
  std::vector<std::string> names;
  // Every selected path: the single name, or each name placed in the folder.
  std::vector<std::filesystem::path> Paths() const;
};
NameList ParseNameList(const std::string& list, int code);

// The export dialog. Its list entries give export types 1 (VRML 2.0),
// 4 (compressed VRML), 3 (3DS) and 9 (COLLADA); 0 for no entry.
int ExportTypeOfEntry(int entry);

// The check of a typed export name against the list's extensions, exactly
// and with case. A name whose extension is entry k's is accepted with entry
// k's export type, whichever entry is selected; a name without extension is
// accepted with the selected entry's extension and type; any other name is
// refused and the name box is to show its title with the selected entry's
// extension.
struct ExportNameCheck {
  bool accepted = false;
  int entry = 0;                   // the entry whose type applies
  int exportType = 0;
  std::filesystem::path name;      // the name to accept, or to show when refused
};
ExportNameCheck CheckExportName(const std::filesystem::path& typed, int selectedEntry);
