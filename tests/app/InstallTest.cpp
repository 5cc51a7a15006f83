// cmake --install into an empty folder: the program started from there finds
// its translation and dataset files beside it, pxtool finds them beside
// itself, and the desktop entry names the installed program and icon.
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "DesktopSupport.h"
#include "support/TempDir.h"

namespace px::test {
namespace {

std::string LineStarting(const std::string& text, const std::string& start) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, start.size(), start) == 0) return text.substr(at, end - at);
    at = end + 1;
  }
  return "";
}

TEST(Desktop, InstalledIntoAnEmptyFolderItFindsItsFiles) {
  const char* build = std::getenv("PX_BUILD_DIR");
  ASSERT_TRUE(build && *build) << "PX_BUILD_DIR names the build folder (CTest sets it)";
  TempDir work;
  FreshHome home;
  // A blank in the prefix: the desktop entry must quote the program's path.
  const std::filesystem::path prefix = work.Path() / "install dir";
  std::filesystem::create_directories(prefix);
  std::string out;
  ASSERT_EQ(RunCommand("cmake --install '" + std::string(build) + "' --prefix '" + prefix.string() + "' 2>&1", &out),
            0)
      << out;

  const std::filesystem::path bin = prefix / "bin";
  for (const char* name : {"Pondarix7350", "pxtool", "pxtool-full", "Pondarix7350.lang", "Denominations.dat",
                           "Currencies.dat", "Official.dat"})
    EXPECT_TRUE(std::filesystem::is_regular_file(bin / name)) << name;
  for (int size : {48, 64, 128, 256}) {
    const std::string edge = std::to_string(size);
    QImage icon(QString::fromStdString(
        (prefix / ("share/icons/hicolor/" + edge + "x" + edge + "/apps/pondarix7350.png")).string()));
    EXPECT_EQ(icon.size(), QSize(size, size)) << size;
  }

  const std::filesystem::path entry = prefix / "share/applications/pondarix7350.desktop";
  out.clear();
  ASSERT_EQ(RunCommand("desktop-file-validate '" + entry.string() + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");
  const std::string text = ReadFileBytes(entry);
  EXPECT_EQ(LineStarting(text, "Exec="), "Exec=\"" + (bin / "Pondarix7350").string() + "\"");
  EXPECT_EQ(LineStarting(text, "Icon="),
            "Icon=" + (prefix / "share/icons/hicolor/256x256/apps/pondarix7350.png").string());

  // The window's title comes from the translation file; the first start
  // copies the dataset files into the fresh data folder. A missing dataset
  // file would stop the start with a message box and no main window.
  OnDesktop(work, "PROGRAM='" + (bin / "Pondarix7350").string() +
                      "'\n"
                      "\"$PROGRAM\" & P=$!\n"
                      "waitwindow\n"
                      "waitfor 'openbox to maximize the window' maximized || { unmaximized; exit 1; }\n"
                      "settle 2\n"
                      "shot installed\n"
                      "kill -TERM $P\n"
                      "set +e; wait $P; RC=$?; set -e\n"
                      "note ended $RC\n");
  EXPECT_EQ(ReadFileBytes(work.Path() / "notes"), "ended 0\n");
  const std::filesystem::path data = home.Dir().Path() / ".local/share/Pondarix";
  for (const char* name : {"Denominations.dat", "Currencies.dat", "Official.dat"})
    EXPECT_EQ(ReadFileBytes(data / name), ReadFileBytes(bin / name)) << name;

  // pxtool takes the translation file beside it, not the build folder's.
  std::string lang = ReadFileBytes(bin / "Pondarix7350.lang");
  const std::string title = "MainformTitle=Pondarix 7350 - Cash counting";
  ASSERT_NE(lang.find(title), std::string::npos);
  lang.replace(lang.find(title), title.size(), "MainformTitle=Pondarix 7350 - Installed copy");
  WriteFileBytes(bin / "Pondarix7350.lang", lang);
  out.clear();
  ASSERT_EQ(RunCommand("'" + (bin / "pxtool").string() + "' app tree 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("Pondarix 7350 - Installed copy"), std::string::npos) << out.substr(0, 400);
}

}  // namespace
}  // namespace px::test
