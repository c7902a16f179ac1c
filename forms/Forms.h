// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// The program's name: the caption of its main window and of its boxes, and the name it gives
// itself to the desktop and to the sound server.
extern const QString ProgramName;

// Starts the program: sets the application title, then creates the four windows in their
// order, the main window first, each once for the whole run. The caller shows the main one.
void CreateForms();
void DestroyForms();
