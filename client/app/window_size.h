// The main window's sizes, and the size it opens at on a given screen.
#pragma once

#include <QSize>

inline constexpr QSize kPreferredWindowSize(1240, 780);
// Small enough, with the window frame, for a 1024 x 640 screen at 150 % scale (682 x 426 logical
// pixels): the sidebar's cards scroll, its buttons pair up, and the content column gives up
// height (content_fit.h) so that the buttons and one row of games stay in view.
inline constexpr QSize kMinimumWindowSize(660, 380);
inline constexpr int kSidebarWidth = 300;
// What the window manager adds around the client area (borders, title bar); not known before
// the window is shown, so a typical allowance.
inline constexpr QSize kWindowFrameAllowance(16, 40);

// The preferred size, shrunk to fit `available` (the screen less its taskbars) with the window
// frame, but never below the minimum size.
QSize initialWindowSize(const QSize& available);
