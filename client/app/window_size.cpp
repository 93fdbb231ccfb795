/*
 * Fits the opening size to the screen; the minimum, applied last, wins.
 */
#include "window_size.h"

QSize initialWindowSize(const QSize& available) {
  return kPreferredWindowSize.boundedTo(available - kWindowFrameAllowance)
      .expandedTo(kMinimumWindowSize);
}
