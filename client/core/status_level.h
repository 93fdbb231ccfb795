// How much a text for the status line matters. The line shows the most important message: a
// failure before a warning, a warning before an acceleration under way, that before progress.
#pragma once

enum class StatusLevel {
  // A step or a note that the next one supersedes: a list loaded, measuring, not accelerating.
  Progress,
  // The acceleration is starting, running or stopping: it holds the line over the choice's
  // progress until the tunnel says something else.
  Running,
  // A condition that stands until it ends: no service, a silent node, a lapsed membership.
  Warning,
  // Something went wrong: it stands until its source says more, or the user acts again.
  Failure,
};
