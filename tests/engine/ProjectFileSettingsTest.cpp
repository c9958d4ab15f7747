/*
 * Checks that settings written through the profile functions read back, and that a stored password
 * reaches the engine's project files. The fixture points QSettings at an empty folder for each
 * test and closes the profile store around the test, so that the next access opens it in the
 * current folder and nothing carries over.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ZEL.h"
#include "platform/CVGSettings.h"

namespace {

// Settings kept in a fresh folder for the test.
class ScratchSettings : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep the folders of test processes running side by side
    // apart.
    folder = std::filesystem::temp_directory_path() /
             ("tavo-settings-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // QSettings::setPath does not affect QSettings objects that already exist, so it has to come
    // before the store is opened again.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.string()));
    // The store is opened once per process: open it again in the new folder.
    CloseProfile();
  }
  void TearDown() override {
    CloseProfile();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

}  // namespace

TEST_F(ScratchSettings, ProjectFilePasswordDefaultsToTheBuiltInTextAndReachesTheEngine) {
  ZEL engine;
  EXPECT_EQ(engine.GetProjectFilePassword(), "zub639kr2 v");
  EXPECT_EQ(GetProjectFilePassword(ZELDefaultProjectFilePassword), "zub639kr2 v");

  WriteProfileString("Settings", "ProjectFilePassword", "another one");
  engine.SetProjectFilePassword(GetProjectFilePassword(ZELDefaultProjectFilePassword));
  EXPECT_EQ(engine.GetProjectFilePassword(), "another one");
  EXPECT_TRUE(std::filesystem::exists(folder / "Brelmont, Inc." / "Zovrin Tavo 3D CX.conf"));
}

TEST_F(ScratchSettings, IntegersAndStringsRoundTrip) {
  EXPECT_EQ(GetProfileInt("Settings", "TextureMapSize", 512), 512);
  WriteProfileInt("Settings", "TextureMapSize", -1600);
  EXPECT_EQ(GetProfileInt("Settings", "TextureMapSize", 512), -1600);
  WriteProfileString("Usage", "Name", "caf\xc3\xa9 \"x\"=1");
  EXPECT_EQ(GetProfileString("Usage", "Name", ""), "caf\xc3\xa9 \"x\"=1");
  // Text that is no number gives the caller's default, here 7, and not 0.
  WriteProfileString("Usage", "Count", "not a number");
  EXPECT_EQ(GetProfileInt("Usage", "Count", 7), 7);
}
