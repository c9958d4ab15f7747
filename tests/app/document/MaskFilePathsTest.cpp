/*
 * Checks where the mask file for a photograph goes and when a set of such paths must be refused.
 * MaskPathFor builds the paths, and MaskPathsCollide then compares them with one another and with
 * the photographs, so that no mask replaces a photograph or another mask. The refusal cases use
 * files and a directory link on disk, while the path table works on names alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dialogs/MaskFilesDialog.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

TEST(MaskFilePaths, PathTable) {
  struct Case {
    const char* file;
    const char* name;
    // In order: mode, type and folder. For a photograph with a file, mode 0 puts the mask beside
    // it and ignores the folder, and mode 1 uses the folder; types 0, 1 and 2 give tif, png and
    // pgm.
    MaskFileChoice choice;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"/shots/a.jpg", "a", {0, 0, ""}, "/shots/a.tif"},
      {"/shots/a.jpg", "a", {0, 1, "/masks"}, "/shots/a.png"},
      {"/shots/sub/../b.tif", "b", {0, 2, ""}, "/shots/b.pgm"},
      {"/shots/a.jpg", "a", {1, 0, "/masks"}, "/masks/a.tif"},
      {"/shots/a.jpg", "a", {1, 0, "/masks/"}, "/masks/a.tif"},
      {"/shots/a.b.jpg", "a", {1, 2, "/masks"}, "/masks/a.b.pgm"},
      // An image without a file goes by its display name, into the folder
      // in either mode.
      {"", "synthetic 3", {0, 1, "/masks"}, "/masks/synthetic 3.png"},
      {"", "front", {1, 0, "/masks/"}, "/masks/front.tif"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskPathFor(c.file, c.name, c.choice), fs::path(c.expected)) << c.file << " " << c.name;
  // A relative photograph path is made absolute.
  EXPECT_EQ(MaskPathFor("rel/a.jpg", "a", {0, 0, ""}), fs::current_path() / "rel/a.tif");
  // 7 is none of the three types and falls back to tif.
  EXPECT_EQ(MaskFileExtension(7), "tif");
}

TEST(MaskFilePaths, RefusalTable) {
  ScratchFolder folder;
  const fs::path shots = folder.path / "shots";
  fs::create_directories(shots);
  for (const char* name : {"a.jpg", "a.tif", "b.jpg"}) std::ofstream(shots / name) << "x";
  // A link to the folder names the same files.
  fs::create_directory_symlink(shots, folder.path / "link");

  struct Case {
    const char* what;
    std::vector<fs::path> photographs;
    // Type comes before mode here, the reverse of MaskFileChoice, so the call below has to swap
    // the two.
    int fileType;
    int folderMode;
    bool refused;
  };
  const std::vector<Case> cases{
      {"a.jpg's TIFF mask would replace the photograph a.tif", {shots / "a.jpg", shots / "a.tif"}, 0, 0, true},
      {"a.jpg and a.png share one PNG mask", {shots / "a.jpg", shots / "a.png"}, 1, 0, true},
      {"two photographs of one name from two folders into one folder",
       {shots / "b.jpg", folder.path / "other" / "b.jpg"}, 0, 1, true},
      {"distinct masks beside their photographs", {shots / "a.jpg", shots / "b.jpg"}, 0, 0, false},
      {"one folder, distinct names", {shots / "a.jpg", shots / "b.jpg"}, 2, 1, false},
      {"the project's photograph reached through a link", {shots / "a.jpg", folder.path / "link" / "a.tif"}, 0, 0,
       true},
  };
  for (const Case& c : cases) {
    std::vector<fs::path> masks;
    for (const fs::path& p : c.photographs)
      masks.push_back(MaskPathFor(p, "x", {c.folderMode, c.fileType, folder.path / "masks"}));
    EXPECT_EQ(MaskPathsCollide(masks, c.photographs), c.refused) << c.what;
  }
  // Case matters on this file system: A.TIF is another file.
  EXPECT_FALSE(MaskPathsCollide({shots / "a.tif"}, {shots / "A.TIF"}));
}
