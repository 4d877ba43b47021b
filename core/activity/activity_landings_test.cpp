#include "core/activity/activity_landings.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

TEST(ActivityLandings, OneDrainGathersEveryLandingBeforeIt) {
  ActivityLandings landings;
  const AppID shop = AppID::random();
  const AppID blog = AppID::random();
  EXPECT_TRUE(landings.land(1, {shop}));
  EXPECT_FALSE(landings.land(2, {blog, shop}));
  EXPECT_FALSE(landings.land(std::nullopt, {std::nullopt}));
  const ActivityLandings::Taken taken = landings.take();
  EXPECT_EQ(taken.batches, (std::set<std::uint64_t>{1, 2}));
  EXPECT_EQ(taken.apps, (std::set<std::optional<AppID>>{shop, blog, std::nullopt}));
  EXPECT_TRUE(landings.land(std::nullopt, {shop}));
  EXPECT_TRUE(landings.take().batches.empty());
}

}  // namespace
}  // namespace pierwick
