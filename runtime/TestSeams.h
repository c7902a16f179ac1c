// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Where the tests take hold of the program. The program itself never calls these.

#include <functional>

namespace rt
{

class Clock;
struct FormatSettings;

// Installs another clock for the whole program, virtual time say; nullptr goes back to the
// system clock.
void setClock(Clock *clock);

// Replaces the regional settings read from the environment.
void setFormatSettings(const FormatSettings &settings);

// Sets a function that runs inside the guard before every handler, to inject a failure into
// whatever handler comes next; nullptr removes it.
void setHandlerProbe(std::function<void()> probe);

} // namespace rt
