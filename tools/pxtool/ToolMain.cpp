/*
 * Runs a command so that a thrown exception becomes its message on err and exit code 1, and
 * prepares the arguments and platform that a Qt application is made with.
 */
#include "ToolMain.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ostream>

#include "platform/core/Exceptions.h"

namespace px::pxtool {

int RunCommandGuarded(CommandFn fn, const Args& args, std::ostream& out, std::ostream& err) {
  try {
    return fn(args, out, err);
  } catch (const px::Exception& e) {
    err << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

QtArguments PrepareQtApplication() {
  // Only fatal messages reach stderr; Qt's other messages are dropped.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) std::fputs(message.toLocal8Bit().constData(), stderr);
  });
  // These are static because the application is made with a reference to argc and outlives this
  // call.
  static int argc = 1;
  static char name[] = "pxtool";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return {argc, argv};
}

}  // namespace px::pxtool
