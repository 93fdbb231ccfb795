// The measured figures of a Stats answer as lines a person reads, which pipewright writes to
// standard error after the answer itself (standard output carries only the service's JSON).
#pragma once

#include <string>

#include "protocol/stats_body.h"

namespace quorvane::pipewright {

// One line for the in-tunnel probe and one per game destination, each ending in a line break;
// nothing for an answer without measurements.
std::string MeasurementLines(const protocol::PathMeasurements& measurements);

}  // namespace quorvane::pipewright
