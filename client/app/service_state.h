// What the service's answer body says about the tunnel.
#pragma once

#include <QString>

enum class ServiceState { Accelerating, Idle, Other };

// A case-sensitive search for the quoted words, as in {"state":"accelerating"}; "accelerating"
// wins when both occur.
ServiceState serviceStateOf(const QString& response);
