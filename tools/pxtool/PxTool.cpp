#include "PxTool.h"

#include <clocale>
#include <iostream>
#include <map>

#include "ToolMain.h"
#include "dbclient/dbcLeftBehind.h"
#include "dbclient/dbclib.h"

namespace px::pxtool {
namespace {

struct Entry {
  std::string usage;
  CommandFn fn;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}

}  // namespace

PxCommand::PxCommand(const char* name, const char* usage, CommandFn fn) {
  registry()[name] = Entry{usage, fn};
}

int usageError(std::ostream& err) {
  err << "usage:\n";
  for (const auto& [name, entry] : registry()) err << "  pxtool " << entry.usage << "\n";
  return 2;
}

namespace {

// The one way out once a command has run, whatever it returned or threw
// (RunCommandGuarded turns an exception into its message and code 1). A
// command that opened a database has closed it by now, but the embedded
// engine still runs its threads; it is stopped here, while the process is
// whole, as the program stops it, and not from the client library's exit
// handlers, which tear the library down under any of its calls still
// running. A command that never loaded the library has nothing to stop.
// Every library name a command uses is the same client library.
int endCommand(int code) {
  // A call that was given up still runs (the start-up's engine warm-up on a
  // busy machine, an attachment to storage that stalls): the shutdown would
  // wait for it and the exit handlers would pull the library from under it,
  // so the process ends at once, as the program's does.
  if (px::CallsLeftBehindRunning()) px::EndLeavingCallsBehind(code);
  px::ShutdownClientEngine(px::DefaultLibraryName);
  return code;
}

}  // namespace
}  // namespace px::pxtool

int main(int argc, char** argv) {
  using namespace px::pxtool;
  // The user's locale, as the program's toolkit sets it: what the tool writes
  // and reads for other programs must not change with it.
  std::setlocale(LC_ALL, "");
  if (argc < 2) return usageError(std::cerr);
  auto it = registry().find(argv[1]);
  if (it == registry().end()) return usageError(std::cerr);
  return endCommand(RunCommandGuarded(it->second.fn, Args(argv + 2, argv + argc), std::cout, std::cerr));
}
