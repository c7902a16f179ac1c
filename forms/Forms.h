#pragma once

// Starts the program: sets the application title, then creates the four windows in their
// order, the main window first, each once for the whole run. The caller shows the main one.
void CreateForms();
void DestroyForms();
