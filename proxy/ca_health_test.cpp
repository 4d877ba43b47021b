#include "proxy/ca_health.h"

#include <gtest/gtest.h>

#include "proxy/local_ca.h"

namespace pierwick {
namespace {

using std::chrono::seconds;
using Time = std::chrono::system_clock::time_point;

TEST(CAHealth, EvaluateTakesTheFirstCaseThatApplies) {
  const Time made = std::chrono::system_clock::from_time_t(1'800'000'000);
  const LocalCA ca = LocalCA::create("ann@desk", "test", made);
  const LocalCA other = LocalCA::create("other", "test", made);
  const Time end = ca.expires();
  const std::optional<std::string> pem = ca.pem();
  const KeyLoad key = ca.keyData();
  const KeyLoad locked = std::unexpected(std::string("the keyring is locked"));

  struct Case {
    const char* what;
    std::optional<std::string> pem;
    KeyLoad key;
    bool trusted;
    Time now;
    CAHealth health;
  };
  const std::vector<Case> cases = {
      {"no PEM, locked key", std::nullopt, locked, true, made, CAHealthCase::Missing{}},
      {"locked key", pem, locked, true, made,
       CAHealthCase::KeyInaccessible{"the keyring is locked"}},
      {"no key", pem, KeyLoad(std::nullopt), true, made, CAHealthCase::Unusable{}},
      {"another CA's key", pem, KeyLoad(other.keyData()), true, made, CAHealthCase::Unusable{}},
      {"untrusted", pem, key, false, end + seconds(10), CAHealthCase::Untrusted{}},
      {"exactly 90 days left", pem, key, true, end - seconds(7'776'000),
       CAHealthCase::Healthy{end}},
      {"one second less", pem, key, true, end - seconds(7'775'999), CAHealthCase::Expiring{end}},
      {"ended", pem, key, true, end + seconds(86'400), CAHealthCase::Expiring{end}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(evaluateCAHealth(c.pem, c.key, c.trusted, c.now), c.health);
  }
  EXPECT_NE(CAHealth(CAHealthCase::Healthy{end}), CAHealth(CAHealthCase::Healthy{made}));
}

}  // namespace
}  // namespace pierwick
