// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Starts the program: sets the application title, then creates the four windows in their
// order, the main window first, each once for the whole run. The caller shows the main one.
void CreateForms();
void DestroyForms();
