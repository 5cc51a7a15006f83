#pragma once
// Calls into the client library that could not be ended: an attachment
// being made to a server that stopped answering, or a call stuck inside the
// embedded engine on storage that does not answer. Nothing can abort them,
// so their threads are left running, and what they use stays alive for the
// rest of the process: they may go on whenever the answer comes. The
// program's end asks whether any still runs; if so it ends the process at
// once, without freeing what they use and without the client library's own
// exit handlers, which would wait for them.
#include <functional>

namespace px {

// Counts a call left behind while Running answers true. Running is asked
// on the thread that ends the program.
void NoteCallLeftBehind(std::function<bool()> Running);
// Whether a call noted so still runs.
bool CallsLeftBehindRunning();

}  // namespace px
