// The pxtool program that users and scripts run. Rendering a page is answered
// here; every other command goes on to the whole tool (pxtool-full, beside
// this file) by exec. The whole tool links the widget, printing, database and
// device libraries, and loading and relocating those took a one-page render
// more time than drawing the page: this program links only what drawing
// needs.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "PdfRender.h"
#include "ToolMain.h"

int main(int argc, char** argv) {
  using namespace px::pxtool;
  // A page is drawn in the C locale (the Qt application, when a page brings
  // it up, takes the user's): nothing a render reads or writes depends on
  // the locale, and loading the user's cost a one-page process some twenty
  // page faults. Other commands take the user's locale, as the whole tool
  // does.
  if (argc >= 3 && std::strcmp(argv[1], "pdf") == 0 && std::strcmp(argv[2], "render") == 0) {
    KeepRenderedDocument = true;
    const int code = RunCommandGuarded(RunPdfRender, Args(argv + 2, argv + argc), std::cout, std::cerr);
    if (code != PdfRenderUsage) {
      // The pages are written and closed: what is left is the exit handlers
      // of some forty libraries, whose first touch of their own code and
      // data cost a one-page process more than drawing a simple page.
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      _exit(code);
    }
    // Wrong arguments: the whole tool prints the usage of every command.
  }
  std::setlocale(LC_ALL, "");
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string full = (ec ? std::filesystem::path(argv[0]).parent_path() : self.parent_path()) / "pxtool-full";
  std::cout.flush();
  execv(full.c_str(), argv);
  std::cerr << "pxtool: cannot run " << full << ": " << std::strerror(errno) << "\n";
  return 127;
}
