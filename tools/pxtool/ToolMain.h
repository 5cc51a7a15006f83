#pragma once
// What both pxtool programs (see lean/PxToolLean.cpp) do around a command.
#include <iosfwd>

#include "PxTool.h"

namespace px::pxtool {

// Runs a command; an exception becomes its message on err and exit code 1.
int RunCommandGuarded(CommandFn fn, const Args& args, std::ostream& out, std::ostream& err);

// Prepares the making of a Qt application: offscreen unless the caller asked
// for a platform, Qt's own notes kept off stderr (which carries only the
// command's messages). The arguments to make it with live as long as the
// process.
struct QtArguments {
  int& argc;
  char** argv;
};
QtArguments PrepareQtApplication();

}  // namespace px::pxtool
