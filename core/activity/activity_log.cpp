#include "core/activity/activity_log.h"

namespace pierwick {

const Logger& activityLog() {
  static const Logger logger("activity");
  return logger;
}

}  // namespace pierwick
