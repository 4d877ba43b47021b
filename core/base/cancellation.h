// isCancellation: tells a wait that ended because it was cancelled from one that failed.
#pragma once

#include <exception>

namespace pierwick {

// Whether `failure` ends a wait that was cancelled (operation_aborted). When both sides of an
// `||` race end by cancellation, Asio reports them together, and the first of them decides.
bool isCancellation(const std::exception_ptr& failure);

}  // namespace pierwick
