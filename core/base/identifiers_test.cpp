#include "core/base/identifiers.h"
#include "core/base/json.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace pierwick {
namespace {

const AppID app{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};

TEST(AppID, TextIsLowerCaseAndJSONIsUpperCase) {
  EXPECT_EQ(app.description(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(json(app).dump(), "\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"");
  // The lower-case text, found in a document, is the same identifier.
  EXPECT_EQ(json("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").get<AppID>(), app);
}

TEST(AppID, RefusesTextThatIsNotACanonicalUUID) {
  for (const char* text :
       {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
        " e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json(text).get<AppID>(), DecodeError);
  }
}

TEST(AppID, RandomIdentifiersAreVersion4AndDistinct) {
  const AppID first = AppID::random();
  const AppID second = AppID::random();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.description()[14], '4');
  EXPECT_NE(std::string("89ab").find(first.description()[19]), std::string::npos);
}

TEST(ServiceID, PrintsAppThenNameAndComparesByFields) {
  const ServiceID slashed{app, "api/v2"};
  EXPECT_EQ(slashed.description(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f/api/v2");
  const std::unordered_set<ServiceID> names{slashed, {app, "API/v2"}, {app, "api/v2"}};
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(json(slashed).get<ServiceID>(), slashed);
  EXPECT_EQ((json{{"app", app}, {"name", "web"}, {"extra", 1}}.get<ServiceID>()),
            (ServiceID{app, "web"}));
  EXPECT_THROW((json{{"app", app}}.get<ServiceID>()), DecodeError);
}

TEST(CommandResult, DecodesExactlyOneCase) {
  EXPECT_EQ(json::parse(R"({"ok":{"revision":7}})").get<CommandResult>(), CommandResult::ok(7));
  EXPECT_EQ(json::parse(R"({"noChange":{"revision":3},"other":{}})").get<CommandResult>(),
            CommandResult::noChange(3));
  for (const char* text : {R"({})", R"({"ok":{"revision":1},"noChange":{"revision":1}})"}) {
    SCOPED_TRACE(text);
    try {
      (void)json::parse(text).get<CommandResult>();
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
  EXPECT_NE(CommandResult::ok(5), CommandResult::noChange(5));
  EXPECT_EQ(json(CommandResult::noChange(9)).dump(), R"({"noChange":{"revision":9}})");
}

}  // namespace
}  // namespace pierwick
