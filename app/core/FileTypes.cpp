// File dialog type codes, name lists and the export dialog's file types.

#include "app/core/FileTypes.h"

#include "app/core/FileHelpers.h"
#include "app/core/Prompter.h"

namespace {

// Filter lists are pairs of description and pattern, each part closed by a bar. GetFilterEntries
// needs the last bar too: a pair without it is dropped.
constexpr const char* kImagesAllAndEach =
    "Images (*.jpg *.ppm *.bmp *.png *.tif)|*.jpg; *.ppm; *.bmp; *.png; *.tif; *.gz|JPEG Images (*.jpg)|*.jpg|PPM "
    "Images (*.ppm)|*.ppm|Bitmaps (*.bmp)|*.bmp|Portable Network Graphics (*.png)|*.png|TIFF Images "
    "(*.tif)|*.tif|";
constexpr const char* kImagesEach =
    "JPEG Images (*.jpg)|*.jpg|PPM Images (*.ppm)|*.ppm|Bitmaps (*.bmp)|*.bmp|Portable Network Graphics "
    "(*.png)|*.png|TIFF Images (*.tif)|*.tif|";
constexpr const char* kLensData = "Lens calibration data (*.txt)|*.txt|";
// The order here sets the entry numbers, counted from 1, that ExportTypeOfEntry translates. Moving
// or inserting a pair means changing that switch as well.
constexpr const char* kModels =
    "VRML World (*.wrl)|*.wrl|Compressed VRML (*.wrz)|*.wrz|3D Studio Max Object (*.3ds)|*.3ds|COLLADA Digital "
    "Asset Exchange (*.dae)|*.dae|";

// Strips spaces only. The early return covers a text that is all spaces; after it, the search from
// the end is sure to find a character.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

// The entries are static, so the returned reference stays valid for the whole run. An unknown code
// is treated as kFileLocateImage.
const FileTypeCode& GetFileTypeCode(int code) {
  static const FileTypeCode addImages{false, true, kImagesAllAndEach, ""};
  static const FileTypeCode locateImage{false, false, kImagesAllAndEach, ""};
  static const FileTypeCode loadLensData{false, false, kLensData, "txt"};
  static const FileTypeCode saveImage{true, false, kImagesEach, "jpg"};
  static const FileTypeCode exportModel{true, false, kModels, "wrl"};
  static const FileTypeCode saveLensData{true, false, kLensData, "txt"};
  switch (code) {
    case kFileAddImages: return addImages;
    case kFileLocateImage: return locateImage;
    case kFileLoadLensData: return loadLensData;
    case kFileSaveImage: return saveImage;
    case kFileExport: return exportModel;
    case kFileSaveLensData: return saveLensData;
    default: return locateImage;
  }
}

std::vector<FilterEntry> GetFilterEntries(int code) {
  std::vector<FilterEntry> entries;
  const std::string filter = GetFileTypeCode(code).filter;
  std::size_t at = 0;
  for (;;) {
    const auto bar = filter.find('|', at);
    // Ends at the end of the list or at an empty description. In "A|*.a|" the bars are at 1 and 5,
    // giving A with *.a; the next search starts at 6, the end, and finds nothing.
    if (bar == std::string::npos || bar == at) break;
    const auto end = filter.find('|', bar + 1);
    if (end == std::string::npos) break;
    entries.push_back({filter.substr(at, bar - at), filter.substr(bar + 1, end - bar - 1)});
    at = end + 1;
  }
  return entries;
}

std::vector<std::string> GetNameFilters(int code) {
  std::vector<std::string> filters;
  for (const FilterEntry& e : GetFilterEntries(code)) {
    std::string description = e.description;
    // Drops the pattern list written in the description, as the patterns really used are appended
    // below. Qt separates them by spaces, so "*.jpg; *.png" becomes "(*.jpg *.png)".
    if (const auto open = description.rfind(" ("); open != std::string::npos && description.back() == ')')
      description.erase(open);
    std::string patterns;
    std::size_t at = 0;
    // The last piece ends at the size, which moves at one past it and stops the loop. A closing
    // semicolon only yields an empty piece, which is skipped.
    while (at <= e.pattern.size()) {
      auto semicolon = e.pattern.find(';', at);
      if (semicolon == std::string::npos) semicolon = e.pattern.size();
      const std::string one = Trim(e.pattern.substr(at, semicolon - at));
      if (!one.empty()) patterns += (patterns.empty() ? "" : " ") + one;
      at = semicolon + 1;
    }
    filters.push_back(description + " (" + patterns + ")");
  }
  return filters;
}

std::string GetFilterExtension(int code, int index) {
  const std::vector<FilterEntry> entries = GetFilterEntries(code);
  // Entries count from 1. The empty result past the last one is also what ends the search in
  // CheckExportName.
  if (index < 1 || index > static_cast<int>(entries.size())) return {};
  const std::string& pattern = entries[static_cast<std::size_t>(index - 1)].pattern;
  const auto point = pattern.rfind('.');
  return point == std::string::npos ? std::string() : pattern.substr(point + 1);
}

std::vector<std::filesystem::path> NameList::Paths() const {
  std::vector<std::filesystem::path> paths;
  // ParseNameList leaves a single file's whole path in folder, with no names, so folder is then
  // itself the file.
  if (names.empty()) {
    if (!folder.empty()) paths.push_back(folder);
    return paths;
  }
  for (const std::string& name : names) paths.push_back(MovePathToFolder(name, folder));
  return paths;
}

NameList ParseNameList(const std::string& list, int code) {
  std::vector<std::string> names;
  // The added comma closes the last name, so each name ends the same way. An empty name ends the
  // list: "a,,b" gives only a.
  const std::string text = list + ",";
  std::size_t at = 0;
  while (at < text.size()) {
    const auto comma = text.find(',', at);
    std::string name = text.substr(at, comma - at);
    if (name.empty()) break;
    names.push_back(std::move(name));
    at = comma + 1;
  }
  NameList result;
  if (names.empty()) return result;
  const std::string extension = GetFileTypeCode(code).defaultExtension;
  // A default extension replaces one already there: with txt, lens.dat becomes lens.txt.
  auto withExtension = [&](const std::string& name) {
    return extension.empty() ? name : ReplaceExtension(name, extension).native();
  };
  if (names.size() == 1) {
    result.folder = withExtension(names[0]);
    return result;
  }
  // With several names the first is the folder and gets no extension: for "/data,a,b" and a
  // default of txt, the folder is /data and the names are a.txt and b.txt.
  result.folder = names[0];
  for (std::size_t i = 1; i < names.size(); ++i) result.names.push_back(withExtension(names[i]));
  return result;
}

// The types do not follow the order of the list: the second entry gives 4 and the fourth 9. A
// number outside the list gives 0.
int ExportTypeOfEntry(int entry) {
  switch (entry) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 3;
    case 4: return 9;
    default: return 0;
  }
}

// With entry 1 selected, scene becomes scene.wrl; scene.dae is accepted and switches to entry 4,
// type 9; scene.jpg is not accepted, and scene.wrl is offered in its place.
ExportNameCheck CheckExportName(const std::filesystem::path& typed, int selectedEntry) {
  ExportNameCheck check;
  const std::string extension = GetPathExtension(typed);
  const std::string selected = GetFilterExtension(kFileExport, selectedEntry);
  if (extension.empty()) {
    check.accepted = true;
    check.entry = selectedEntry;
    // A name ending in a point also comes here, as its extension is empty. ReplaceExtension cuts
    // that point first, so "scene." gives scene.wrl and not two points.
    check.name = ReplaceExtension(typed, selected);
  } else {
    for (int entry = 1; !GetFilterExtension(kFileExport, entry).empty(); ++entry) {
      // The typed extension decides over the selected entry. The comparison is exact, upper and
      // lower case included.
      if (GetFilterExtension(kFileExport, entry) == extension) {
        check.accepted = true;
        check.entry = entry;
        check.name = typed;
        break;
      }
    }
    if (!check.accepted) {
      check.entry = selectedEntry;
      // GetPathTitle drops the folder, so the name offered is a bare one: /out/scene.jpg gives
      // scene.wrl.
      check.name = GetPathTitle(typed) + "." + selected;
    }
  }
  // Taken from the final entry, after a typed extension may have changed it; a refused name gets
  // the selected entry's type.
  check.exportType = ExportTypeOfEntry(check.entry);
  return check;
}
