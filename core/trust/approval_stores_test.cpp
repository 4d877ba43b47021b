// The two approval stores over a real state folder: which operations write (a write replaces the
// file, so its inode changes), lenient and strict reading, and another process's view.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "core/trust/action_trust_store.h"
#include "core/trust/trust_store.h"

namespace pierwick {
namespace {

using test::contentOf;
using test::exitStatusOfChild;
using test::inodeOf;
using test::runBlocking;
using test::TempDir;

const AppID shop{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
const AppID blog{*Uuid::parse("0A2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D")};

ActionInputs inputs(std::string run) {
  return ActionInputs{std::move(run), "src/app", ShellMode::login, {{"CI", "1"}}, {}};
}

class ApprovalStoresTest : public ::testing::Test {
protected:
  template <class Body>
  auto run(Body body) {
    return runBlocking(body());
  }

  std::filesystem::path actionFile() const { return state_.path() / "action-trust.json"; }

  BlockingPool pool_{2};
  TempDir state_;
  // Each call a second later, so that approvedAt visibly moves forward.
  int clockTicks_ = 0;
  SharedStateFile::Now now_ = [this] {
    return Date{} + std::chrono::hours(24 * 365 * 56) + std::chrono::seconds(++clockTicks_);
  };
};

TEST_F(ApprovalStoresTest, ActionApprovalsWriteOnlyWhenTheyChangeSomething) {
  run([&]() -> asio::awaitable<void> {
    auto store = co_await ActionTrustStore::open(pool_, state_.path(), now_);
    EXPECT_FALSE(co_await store->forget(shop));
    EXPECT_FALSE(std::filesystem::exists(actionFile()));

    co_await store->approve(shop, "seed", inputs("./seed.sh"));
    co_await store->approve(shop, "test", inputs("npm test"));
    const std::optional<ActionTrustRecord> first = co_await store->record(shop, "seed");
    if (!first) {
      ADD_FAILURE() << "no approval";
      co_return;
    }
    EXPECT_EQ(first->fingerprint, inputs("./seed.sh").fingerprint());
    EXPECT_TRUE(co_await store->isApproved(shop, "seed", inputs("./seed.sh").fingerprint()));
    EXPECT_FALSE(co_await store->isApproved(shop, "seed", inputs("./other.sh").fingerprint()));
    EXPECT_TRUE((co_await store->records(blog)).empty());

    // Approving again always writes, and the time moves on.
    std::uint64_t inode = inodeOf(actionFile());
    co_await store->approve(shop, "seed", inputs("./seed.sh"));
    EXPECT_NE(inodeOf(actionFile()), inode);
    EXPECT_GT((co_await store->record(shop, "seed"))->approvedAt, first->approvedAt);

    // g++ 12 cannot take a braced list inside a co_await: the sets are named first.
    const std::set<std::string> allAndMore{"seed", "test", "gone"};
    const std::set<std::string> none;
    const std::set<std::string> onlyTest{"test"};
    inode = inodeOf(actionFile());
    EXPECT_FALSE(co_await store->retain(shop, allAndMore));
    EXPECT_FALSE(co_await store->retain(blog, none));
    EXPECT_EQ(inodeOf(actionFile()), inode);
    EXPECT_TRUE(co_await store->retain(shop, onlyTest));
    EXPECT_NE(inodeOf(actionFile()), inode);
    EXPECT_EQ((co_await store->records(shop)).size(), 1u);

    EXPECT_TRUE(co_await store->retain(shop, none));
    EXPECT_EQ(contentOf(actionFile()), "{}");
  });
}

TEST_F(ApprovalStoresTest, ActionApprovalsReadRecordByRecordAndEscapeSlashes) {
  run([&]() -> asio::awaitable<void> {
    auto store = co_await ActionTrustStore::open(pool_, state_.path(), now_);
    co_await store->approve(shop, "seed", inputs("./seed.sh"));
    co_await store->approve(shop, "test", inputs("npm test"));
    std::string text = contentOf(actionFile());
    EXPECT_NE(text.find(R"("cwd" : "src\/app")"), std::string::npos);

    // Break the date of one record: the other stays.
    const std::size_t date = text.find("\"approvedAt\" : \"");
    text.replace(date + 16, 4, "soon");
    std::ofstream(actionFile(), std::ios::trunc) << text;
    const auto records = co_await store->records(shop);
    EXPECT_EQ(records.size(), 1u);
    if (records.empty()) {
      co_return;
    }
    EXPECT_EQ(records.begin()->second.inputs.cwd, "src/app");
  });
}

TEST_F(ApprovalStoresTest, AnUndecodableApprovalFileIsMovedAsideNeverOverwritten) {
  run([&]() -> asio::awaitable<void> {
    std::filesystem::create_directories(state_.path());
    std::ofstream(actionFile()) << "[1, 2, 3]";
    auto store = co_await ActionTrustStore::open(pool_, state_.path(), now_);
    EXPECT_TRUE((co_await store->records(shop)).empty());
    co_await store->approve(shop, "seed", inputs("./seed.sh"));

    std::ofstream(actionFile(), std::ios::trunc) << "not json";
    co_await store->approve(blog, "seed", inputs("./seed.sh"));
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(state_.path())) {
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) {
        kept.push_back(contentOf(entry.path()));
      }
    }
    std::ranges::sort(kept);
    EXPECT_EQ(kept, (std::vector<std::string>{"[1, 2, 3]", "not json"}));
  });
}

TEST_F(ApprovalStoresTest, AnotherProcessSeesAnApprovalAtItsNextRead) {
  run([&]() -> asio::awaitable<void> {
    auto store = co_await ActionTrustStore::open(pool_, state_.path(), now_);
    EXPECT_FALSE(co_await store->isApproved(shop, "seed", inputs("./seed.sh").fingerprint()));
    co_return;
  });
  // A fresh process of its own: no threads, no pool, no state inherited from the test.
  const int status = exitStatusOfChild([&] {
    return runBlocking([&]() -> asio::awaitable<int> {
      BlockingPool pool(1);
      auto store = co_await ActionTrustStore::open(pool, state_.path());
      co_await store->approve(shop, "seed", inputs("./seed.sh"));
      co_return 0;
    }());
  });
  ASSERT_EQ(status, 0);
  run([&]() -> asio::awaitable<void> {
    auto store = co_await ActionTrustStore::open(pool_, state_.path(), now_);
    EXPECT_TRUE(co_await store->isApproved(shop, "seed", inputs("./seed.sh").fingerprint()));
  });
}

ExecutableSurface surface(std::string command) {
  AppConfig config("shop", {ServiceConfig("web", std::move(command))});
  return ExecutableSurface::of(config);
}

TEST_F(ApprovalStoresTest, ConfigurationTrustIsStrictButForTheParentLink) {
  run([&]() -> asio::awaitable<void> {
    const auto file = state_.path() / "trust.json";
    auto store = co_await TrustStore::open(pool_, file, now_);
    EXPECT_FALSE(co_await store->record(shop));
    co_await store->approve(shop, surface("npm start"), std::nullopt);
    co_await store->approve(blog, surface("hugo serve"), shop);
    EXPECT_TRUE(co_await store->isTrusted(shop, surface("npm start").fingerprint()));
    EXPECT_FALSE(co_await store->isTrusted(shop, surface("npm run dev").fingerprint()));
    EXPECT_EQ((co_await store->record(blog))->inheritedFrom, shop);

    // forget always writes, even for an app without a record.
    const std::uint64_t inode = inodeOf(file);
    const std::string before = contentOf(file);
    co_await store->forget(AppID::random());
    EXPECT_NE(inodeOf(file), inode);
    EXPECT_EQ(contentOf(file), before);

    json text = json::parse(contentOf(file));
    text[blog.description()]["inheritedFrom"] = "not an app";
    std::ofstream(file, std::ios::trunc) << text.dump();
    EXPECT_EQ((co_await store->record(blog))->inheritedFrom, std::nullopt);

    text[blog.description()].erase("surface");
    std::ofstream(file, std::ios::trunc) << text.dump();
    EXPECT_FALSE(co_await store->record(shop));
  });
}

TEST(TrustReview, ListsEveryEntryOnAFirstReviewAndNothingForTheApprovedSurface) {
  const TrustReview first =
      TrustReview::make(shop, surface("npm start"), std::nullopt, std::nullopt);
  EXPECT_EQ(first.fingerprint, surface("npm start").fingerprint());
  EXPECT_EQ(first.changes.size(), surface("npm start").entries().size());
  EXPECT_TRUE(std::ranges::none_of(
      first.changes, [](const TrustChange& change) { return change.old.has_value(); }));
  EXPECT_TRUE(TrustReview::make(shop, surface("a"), surface("a"), std::nullopt).changes.empty());
  const TrustReview changed = TrustReview::make(shop, surface("b"), surface("a"), "Parent");
  EXPECT_EQ(changed.changes, (std::vector<TrustChange>{{"services.web.command", "a", "b"}}));
}

}  // namespace
}  // namespace pierwick
