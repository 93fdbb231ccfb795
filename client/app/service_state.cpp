/*
 * Classifies the answer by substring search, without parsing it as JSON.
 */
#include "service_state.h"

ServiceState serviceStateOf(const QString& response) {
  if (response.contains(QLatin1String("\"accelerating\""))) return ServiceState::Accelerating;
  if (response.contains(QLatin1String("\"idle\""))) return ServiceState::Idle;
  return ServiceState::Other;
}
