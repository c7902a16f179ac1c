// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QRect>
#include <QSize>

// Where the windows' controls were designed to lie, in pixels within their parents, and the
// windows' client areas: the forms lay themselves out by these, and the tests that drive the
// program on a screen aim by them.
namespace design
{

// The main window; its client area lies below the menu bar, the status bar at its foot.
namespace Form1
{
constexpr QSize client{401, 187};
constexpr QRect Button1{56, 128, 75, 25};
constexpr QRect Button2{251, 128, 75, 25};
constexpr QRect Edit1{84, 40, 103, 23};
constexpr QRect Edit2{84, 64, 103, 23};
constexpr QRect Edit3{84, 88, 103, 23};
constexpr QRect GroupBox1{199, 16, 185, 105};
// Within GroupBox1.
constexpr QRect Label2{21, 32, 144, 55};
} // namespace Form1

// The alarm window.
namespace Form2
{
constexpr QSize client{208, 82};
constexpr QRect Button1{66, 28, 75, 25};
} // namespace Form2

// «Громкость».
namespace Form3
{
constexpr QSize client{534, 110};
constexpr QRect Button1{216, 80, 89, 23};
} // namespace Form3

// «Выбрать звук».
namespace Form4
{
constexpr QSize client{246, 86};
constexpr QRect Button1{78, 57, 89, 23};
} // namespace Form4

} // namespace design
