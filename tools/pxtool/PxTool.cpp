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

}  // namespace px::pxtool

int main(int argc, char** argv) {
  using namespace px::pxtool;
  // The user's locale, as the program's toolkit sets it: what the tool writes
  // and reads for other programs must not change with it.
  std::setlocale(LC_ALL, "");
  if (argc < 2) return usageError(std::cerr);
  auto it = registry().find(argv[1]);
  if (it == registry().end()) return usageError(std::cerr);
  // The one way out once a command has run, whatever it returned or threw
  // (RunCommandGuarded turns an exception into its message and code 1): a
  // command that opened a database has closed it, and the embedded engine
  // still running is stopped here, not from the client library's exit
  // handlers. Every library name a command uses is the same client library.
  return px::EndClientEngine(RunCommandGuarded(it->second.fn, Args(argv + 2, argv + argc), std::cout, std::cerr),
                             px::DefaultLibraryName);
}
