// The placeholder scan shared by validation and resolution.
#include "core/config/action_placeholders.h"

#include <string>

#include <gtest/gtest.h>

namespace pierwick {
namespace {

// Each placeholder as "<begin>-<end> <word>[:<service>]".
std::vector<std::string> described(std::string_view target) {
  std::vector<std::string> items;
  for (const ActionPlaceholder& placeholder : findActionPlaceholders(target)) {
    std::string item = std::to_string(placeholder.begin) + "-" + std::to_string(placeholder.end) +
                       " " + std::string(placeholder.word);
    if (placeholder.service) {
      item += ":" + std::string(*placeholder.service);
    }
    items.push_back(item);
  }
  return items;
}

TEST(ActionPlaceholders, FindsEachPlaceholderFromLeftToRight) {
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
      {"http://x/{url}", {"9-14 url"}},
      {"{url}/a{port:web}{URL}{other}", {"0-5 url", "7-17 port:web"}},
      {"{port}{url:}", {"0-6 port", "6-12 url:"}},
      // The service runs to the first "}", whatever stands before it.
      {"{url:a{port:b}", {"0-14 url:a{port:b"}},
      {"{{url}}", {"1-6 url"}},
      {"{url", {}},
      {"{urlx}{port :a}{url:open", {}},
      {"{url:é}", {"0-8 url:é"}},
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(described(target), expected);
  }
}

// A long target once overflowed the stack of the regular-expression engine that searched it;
// one without any closing brace made each opening brace scan to the end.
TEST(ActionPlaceholders, LongTargetsAreScannedInOnePass) {
  const std::string longService = "{url:" + std::string(4'000'000, 'a') + "}";
  ASSERT_EQ(findActionPlaceholders(longService).size(), 1u);
  EXPECT_EQ(findActionPlaceholders(longService).front().service->size(), 4'000'000u);

  std::string unclosed;
  for (int index = 0; index < 500'000; ++index) {
    unclosed += "{url:";
  }
  EXPECT_TRUE(findActionPlaceholders(unclosed).empty());
}

}  // namespace
}  // namespace pierwick
