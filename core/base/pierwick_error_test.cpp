#include "core/base/pierwick_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using Code = PierwickError::Code;
const AppID app{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};

TEST(PierwickError, BuildersWriteTheirSentencesAndDetails) {
  const PierwickError posix = PierwickError::posix("open history lock", ENOENT);
  EXPECT_EQ(posix.code(), Code::ioError);
  EXPECT_EQ(posix.message(), "open history lock: No such file or directory");
  EXPECT_EQ(posix.details(), (PierwickError::Details{{"errno", "2"}}));

  const PierwickError missing = PierwickError::folderMissing(app, "/tmp/x");
  EXPECT_EQ(missing.message(), "The project folder is missing: /tmp/x");
  EXPECT_EQ(missing.details(),
            (PierwickError::Details{{"app", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
                                    {"path", "/tmp/x"}}));

  EXPECT_EQ(PierwickError::stopBeforeCleanup(app, "Shop").message(),
            "Stop Shop before cleaning up.");
  const PierwickError elsewhere = PierwickError::runningInAnotherProcess(app, "Shop", 4242);
  EXPECT_EQ(elsewhere.code(), Code::appRunning);
  EXPECT_EQ(elsewhere.message(), "Shop is running in another Pierwick process (pid 4242).");
  EXPECT_EQ(elsewhere.details().at("pid"), "4242");
}

TEST(PierwickError, DescriptionAndEquality) {
  EXPECT_STREQ(PierwickError(Code::busy, "").what(), "busy: ");
  EXPECT_NE(PierwickError(Code::notFound, "gone", {{"service", "a"}}),
            PierwickError(Code::notFound, "gone", {{"service", "b"}}));
}

TEST(PierwickError, EveryCodeRoundTripsThroughJSON) {
  for (int index = 0; index <= static_cast<int>(Code::busy); ++index) {
    const PierwickError error(static_cast<Code>(index), "a sentence", {{"path", "/a/b"}});
    SCOPED_TRACE(error.description());
    EXPECT_EQ(errorFromJSON(json::parse(json(error).dump())), error);
  }
  EXPECT_EQ(json(PierwickError(Code::ioError, "x")).dump(),
            R"({"code":"ioError","details":{},"message":"x"})");
}

TEST(PierwickError, DecodingRefusesMissingKeysAndUnknownCodes) {
  for (const char* text :
       {R"({"code":"notFound","message":"m"})", R"({"code":"NotFound","message":"m","details":{}})",
        R"({"code":"notfound","message":"m","details":{}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(errorFromJSON(json::parse(text)), DecodeError);
  }
}

}  // namespace
}  // namespace pierwick
