#include "core/base/cancellation.h"

#include <asio/error.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/system_error.hpp>

namespace pierwick {

bool isCancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const asio::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (const asio::multiple_exceptions& errors) {
    return isCancellation(errors.first_exception());
  } catch (...) {
    return false;
  }
}

}  // namespace pierwick
