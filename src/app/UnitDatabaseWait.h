#pragma once
// The window while the database module waits for its worker: a panel over
// the main window says that the program waits for the database, and for
// which server, with a Cancel button; the rest of the window keeps painting
// but takes no input, and the pointer shows a wait cursor.
namespace px {

class TForm;

// Shows and hides the panel over Form as the database module starts and
// stops waiting (dmDatabase must exist).
void InitializeDatabaseWait(TForm* Form);
void FinalizeDatabaseWait();

}  // namespace px
