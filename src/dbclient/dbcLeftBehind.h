#pragma once
// Calls into the client library that could not be ended: an attachment
// being made to a server that stopped answering, or a call stuck inside the
// embedded engine on storage that does not answer (or the start-up's engine
// warm-up on a busy machine). Nothing can abort them, so their threads are
// left running, and what they use stays alive for the rest of the process:
// they may go on whenever the answer comes. The program's end asks whether
// any still runs; if so it ends the process at once, without freeing what
// they use and without the client library's own exit handlers, which would
// wait for them or tear the library down under them.
#include <functional>
#include <string>

namespace px {

// Counts a call left behind while Running answers true. Running is asked
// on the thread that ends the program.
void NoteCallLeftBehind(std::function<bool()> Running);
// Whether a call noted so still runs.
bool CallsLeftBehindRunning();

// Ends the process at once with Code while a call left behind still runs:
// nothing is freed that it may reach, and the process skips both the
// engine's shutdown (which would wait for it) and the client library's exit
// handlers (which would tear the library down under it). Output is flushed
// first; under the leak checker its check runs as at any end.
[[noreturn]] void EndLeavingCallsBehind(int Code);

// The end of an executable that may have opened a database through the
// client library LibraryName, once its databases are closed: at once while
// a call left behind still runs (see above); otherwise the embedded engine
// is stopped in order while the process is still whole, not from the
// library's exit handlers. Returns Code, the executable's exit status.
int EndClientEngine(int Code, const std::string& LibraryName);

}  // namespace px
