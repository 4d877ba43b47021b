#include "core/base/blocking_pool.h"

namespace pierwick {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

BlockingPool::~BlockingPool() { pool_.join(); }

}  // namespace pierwick
