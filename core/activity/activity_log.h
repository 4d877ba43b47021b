// The log of the activity history: every activity problem is logged under the category
// "activity".
#pragma once

#include "core/base/logger.h"

namespace pierwick {

const Logger& activityLog();

}  // namespace pierwick
