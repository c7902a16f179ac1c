#pragma once

// Creates the program's four windows in their order, the main window first, each once for
// the whole run; only the main window is shown, by the caller.
void CreateForms();
void DestroyForms();
