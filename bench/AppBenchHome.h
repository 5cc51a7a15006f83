#pragma once
// The program in a home of its own for the benchmarks that drive its
// screens: settings, data folder and database start empty, no devices, the
// shipped data of the build (PX_APP_DATA_DIR).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Startup.h"

namespace pxbench {

// Makes a fresh folder from the pattern (ending in XXXXXX) and points HOME
// and the XDG folders into it; empty when it cannot be made.
inline std::filesystem::path MakeBenchHome(std::string pattern) {
  if (!mkdtemp(pattern.data())) return {};
  const std::filesystem::path dir = pattern;
  setenv("HOME", pattern.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  return dir;
}

// The start-up of the program in that home, with empty device trees.
inline px::TProgramSetup BenchProgramSetup(const std::filesystem::path& dir) {
  px::TProgramSetup setup;
  setup.ShippedFolder = std::string(PX_APP_DATA_DIR) + "/";
  setup.TranslationFile = setup.ShippedFolder + "Pondarix7350.lang";
  setup.SysfsRoot = (dir / "sys").string();
  setup.DevRoot = (dir / "dev").string();
  setup.WatchHotPlug = false;
  std::filesystem::create_directories(dir / "sys" / "class" / "hidraw");
  std::filesystem::create_directories(dir / "dev");
  return setup;
}

}  // namespace pxbench
