// The main window's sizes, and the size it opens at on a given screen.
#pragma once

#include <QSize>

inline constexpr QSize kPreferredWindowSize(1240, 780);
// Small enough for a 1366 x 768 laptop at 125 % scale (1093 x 614 logical pixels, less the
// taskbar and the title bar); below the sidebar's own height the sidebar scrolls.
inline constexpr QSize kMinimumWindowSize(960, 540);
inline constexpr int kSidebarWidth = 300;
// What the window manager adds around the client area (borders, title bar); not known before
// the window is shown, so a typical allowance.
inline constexpr QSize kWindowFrameAllowance(16, 40);

// The preferred size, shrunk to fit `available` (the screen less its taskbars) with the window
// frame, but never below the minimum size.
QSize initialWindowSize(const QSize& available);
