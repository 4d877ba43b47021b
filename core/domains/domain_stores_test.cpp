// The claims and routing approval stores over a real state folder: what they write (a write
// replaces the file, so its inode changes), what they keep of members they cannot read, what
// they do with a file they cannot read at all, and another process's change between a read and
// a commit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/domains/domain_claim_store.h"
#include "core/domains/routing_approval_store.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using namespace std::chrono_literals;
using test::contentOf;
using test::exitStatusOfChild;
using test::inodeOf;
using test::namesIn;
using test::runBlocking;
using test::writeFile;

const AppID shopID{*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
const AppID blogID{*Uuid::parse("0A2B4C6D-8E0F-4A1B-9C3D-5E7F9A1B3C5D")};
const RecordDate march = *parseRecordDate("2025-03-01T09:30:00Z");

DomainClaim claimOf(AppID app, std::map<std::string, WorktreeLabelReservation> labels = {}) {
  return DomainClaim{app, "/code/" + app.description(), march, std::move(labels)};
}

WorktreeLabelReservation reservation(std::string path, std::optional<AppID> app = std::nullopt) {
  return WorktreeLabelReservation{app, std::move(path), "/code/shop/.git", "", march};
}

class DomainStoresTest : public ::testing::Test {
protected:
  // Each call waits for one store operation: plain test code, free of the coroutine limits on
  // braced lists and literals.
  template <class T>
  static T wait(asio::awaitable<T> operation) {
    return runBlocking(std::move(operation));
  }

  asio::awaitable<std::unique_ptr<DomainClaimStore>> claimStore(
      StateFileAccess access = StateFileAccess::readWrite) {
    return DomainClaimStore::open(pool_, claimsFile(), access, now_);
  }

  asio::awaitable<std::unique_ptr<RoutingApprovalStore>> approvalStore() {
    return RoutingApprovalStore::open(pool_, routingFile(), StateFileAccess::readWrite, now_);
  }

  std::filesystem::path claimsFile() const { return state_.path() / "domains.json"; }
  std::filesystem::path routingFile() const { return state_.path() / "routing.json"; }
  json claimsOnDisk() const { return json::parse(contentOf(claimsFile())); }

  BlockingPool pool_{2};
  test::TempDir state_;
  // A clock that stands still: every copy moved aside gets the same stamp.
  SharedStateFile::Now now_ = [] { return Date{} + std::chrono::hours(24 * 365 * 56); };
};

TEST_F(DomainStoresTest, AnUnreadableFileIsMovedAsideListedAndAcknowledged) {
  writeFile(claimsFile(), "[]");
  {
    auto readOnly = wait(claimStore(StateFileAccess::readOnly));
    EXPECT_EQ(wait(readOnly->unreadableCopies()), std::vector{claimsFile()});
    EXPECT_THROW(wait(readOnly->acknowledgeUnreadable()), PierwickError);

    auto store = wait(claimStore());
    const auto copy = state_.path() / "domains.unreadable-20251218T000000Z.json";
    EXPECT_EQ(contentOf(copy), "[]");
    EXPECT_EQ(claimsOnDisk(), json::object());
    EXPECT_EQ(wait(store->unreadableCopies()), std::vector{copy});

    // The same stamp again: the second copy takes a name of its own.
    writeFile(claimsFile(), "not json");
    EXPECT_FALSE(wait(store->commit({{"shop", claimOf(shopID)}}, {}, {})));
    const auto second = state_.path() / "domains.unreadable-20251218T000000Z-2.json";
    EXPECT_EQ(contentOf(second), "not json");
    EXPECT_EQ(claimsOnDisk(), json::object());

    wait(store->acknowledgeUnreadable());
    EXPECT_TRUE(std::filesystem::exists(copy.string() + ".acknowledged"));
    EXPECT_TRUE(std::filesystem::exists(second.string() + ".acknowledged"));
    EXPECT_TRUE((wait(store->unreadableCopies())).empty());
    wait(store->acknowledgeUnreadable());  // nothing left to move
  }
}

TEST_F(DomainStoresTest, ARawMemberBlocksACommitButCanBeReleased) {
  writeFile(claimsFile(), R"({"shop": {"app": "not a uuid", "projectPath": "/code/shop"},
                              "blog": {"app": "0a2b4c6d-8e0f-4a1b-9c3d-5e7f9a1b3c5d", "projectPath": "/b",
                                       "claimedAt": "soon"}})");
  {
    auto store = wait(claimStore());
    EXPECT_EQ(wait(store->unreadableSlugs()), std::set<std::string>{"shop"});
    EXPECT_EQ((wait(store->claims())).at("blog").claimedAt, distantPast);
    const auto before = inodeOf(claimsFile());
    EXPECT_FALSE(wait(store->commit({{"shop", claimOf(shopID)}}, {}, {})));
    EXPECT_EQ(inodeOf(claimsFile()), before);

    wait(store->release("shop"));
    EXPECT_FALSE(claimsOnDisk().contains("shop"));
    EXPECT_EQ(claimsOnDisk().at("blog").at("claimedAt"), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(wait(store->commit({{"shop", claimOf(shopID)}}, {}, {})));
    EXPECT_EQ((wait(store->claims())).at("shop"), claimOf(shopID));
  }
}

TEST_F(DomainStoresTest, ACommitThatLostARaceWritesNothing) {
  auto store = wait(claimStore());
  const DomainClaims asRead = wait(store->claims());
  // Another process claims the slug between this one's read and its commit.
  const int status = exitStatusOfChild([&] {
    BlockingPool pool(1);
    auto other = wait(DomainClaimStore::open(pool, claimsFile(), StateFileAccess::readWrite));
    return wait(other->commit({{"shop", claimOf(blogID)}}, {}, {})) ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  {
    const auto before = inodeOf(claimsFile());
    EXPECT_FALSE(wait(store->commit({{"shop", claimOf(shopID)}}, {}, asRead)));
    EXPECT_FALSE(wait(store->commit({}, {"shop"}, asRead)));
    EXPECT_EQ(inodeOf(claimsFile()), before);
    EXPECT_EQ((wait(store->claims())).at("shop").app, blogID);
  }
}

TEST_F(DomainStoresTest, ACommitKeepsTheLabelsItDoesNotMention) {
  {
    auto store = wait(claimStore());
    EXPECT_TRUE(wait(store->commit({}, {}, {})));
    EXPECT_FALSE(std::filesystem::exists(claimsFile()));

    const DomainClaim first = claimOf(shopID, {{"a", reservation("/a")}, {"b", reservation("/b")}});
    EXPECT_TRUE(wait(store->commit({{"shop", first}}, {}, {})));
    const DomainClaims stored = wait(store->claims());
    const DomainClaim second =
        claimOf(shopID, {{"b", reservation("/b2")}, {"c", reservation("/c")}});
    EXPECT_TRUE(wait(store->commit({{"shop", second}}, {}, stored)));
    EXPECT_EQ((wait(store->claims())).at("shop").worktreeLabels,
              (std::map<std::string, WorktreeLabelReservation>{
                  {"a", reservation("/a")}, {"b", reservation("/b2")}, {"c", reservation("/c")}}));

    // Released first, then stored: only the new claim's own labels stay.
    EXPECT_TRUE(wait(store->commit({{"shop", second}}, {"shop"}, wait(store->claims()))));
    EXPECT_EQ((wait(store->claims())).at("shop").worktreeLabels, second.worktreeLabels);
  }
}

TEST_F(DomainStoresTest, AWorktreeLabelChangesOnlyForItsOwner) {
  {
    auto store = wait(claimStore());
    EXPECT_TRUE(
        wait(store->commit({{"shop", claimOf(shopID, {{"feat", reservation("/w")}})}}, {}, {})));
    const auto before = inodeOf(claimsFile());

    WorktreeLabelReservation fraction = reservation("/w");
    fraction.reservedAt += 600ms;
    EXPECT_FALSE(wait(store->setWorktreeLabel("feat", "shop", shopID, fraction)));
    EXPECT_FALSE(wait(store->setWorktreeLabel("feat", "shop", blogID, std::nullopt)));
    EXPECT_FALSE(wait(store->setWorktreeLabel("feat", "blog", shopID, std::nullopt)));
    EXPECT_FALSE(
        wait(store->setWorktreeLabel("feat", "shop", shopID, reservation("/other", shopID))));
    EXPECT_EQ(inodeOf(claimsFile()), before);

    EXPECT_TRUE(wait(store->setWorktreeLabel("feat", "shop", shopID, reservation("/w", shopID))));
    EXPECT_TRUE(
        wait(store->setWorktreeLabel("feat", "shop", shopID, reservation("/other", shopID))));
    EXPECT_TRUE(wait(store->setWorktreeLabel("feat", "shop", shopID, std::nullopt)));
    EXPECT_EQ(claimsOnDisk().at("shop").at("worktreeLabels"), json::object());
  }
}

TEST_F(DomainStoresTest, AFileTheSystemCannotReadGivesItsErrno) {
  struct Case {
    const char* name;
    std::function<void()> makeUnreadable;
    int errorNumber;
  };
  std::vector<Case> cases = {
      {"a folder in its place", [&] { std::filesystem::create_directory(claimsFile()); }, EISDIR}};
  if (::geteuid() != 0) {
    cases.push_back({"mode 000",
                     [&] {
                       writeFile(claimsFile(), "{}");
                       ::chmod(claimsFile().c_str(), 0);
                     },
                     EACCES});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(claimsFile());
    c.makeUnreadable();
    {
      auto store = wait(claimStore());
      try {
        wait(store->release("shop"));
        ADD_FAILURE() << "released";
      } catch (const PierwickError& error) {
        EXPECT_EQ(error.message(),
                  std::string("cannot read domains.json: ") + std::strerror(c.errorNumber));
        EXPECT_EQ(error.details().at("errno"), std::to_string(c.errorNumber));
      }
      EXPECT_EQ(wait(store->unreadableCopies()), std::vector{claimsFile()});
    }
  }
}

RoutingSurface shopSurface() {
  return RoutingSurface{"shop", {{"web", RoutingSurface::Service{"web", 3000, true, false}}}};
}

TEST_F(DomainStoresTest, AnApprovalCountsOnlyAsItWasApproved) {
  {
    auto store = wait(approvalStore());
    EXPECT_FALSE(wait(store->approval(shopID)));
    wait(store->approve(shopID, shopSurface(), WorktreeRoutingContext{"feat", 100}, blogID));
    const std::optional<RoutingApproval> approved = wait(store->approval(shopID));
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->fingerprint, routingFingerprint(shopSurface()));
    EXPECT_EQ(approved->approvedAt, recordDate(now_()));
    EXPECT_EQ(approved->inheritedFrom, blogID);

    // Edited by hand: the port moves without a new fingerprint.
    json file = json::parse(contentOf(routingFile()));
    file[shopID.description()]["surface"]["services"]["web"]["port"] = 3001;
    writeFile(routingFile(), file.dump());
    EXPECT_FALSE(wait(store->approval(shopID)));
    // A matching fingerprint over a surface that is not valid counts no more.
    RoutingSurface upper = shopSurface();
    upper.services.at("web").label = "Web";
    file[shopID.description()]["surface"] = upper;
    file[shopID.description()]["fingerprint"] = routingFingerprint(upper);
    writeFile(routingFile(), file.dump());
    EXPECT_FALSE(wait(store->approval(shopID)));
    EXPECT_EQ(json::parse(contentOf(routingFile())), file);
  }
}

TEST_F(DomainStoresTest, MembersItCannotFindOrReadSurviveEveryWrite) {
  const std::string upperKey = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  json file = json::object();
  file[upperKey] = {{"fingerprint", routingFingerprint(shopSurface())}, {"surface", shopSurface()}};
  file[blogID.description()] = {{"surface", shopSurface()}};  // no fingerprint: raw
  writeFile(routingFile(), file.dump());
  {
    auto store = wait(approvalStore());
    EXPECT_FALSE(wait(store->approval(shopID)));
    EXPECT_FALSE(wait(store->approval(blogID)));

    wait(store->approve(shopID, shopSurface(), std::nullopt, std::nullopt));
    wait(store->setWorktreeContext(AppID::random(), WorktreeRoutingContext{"x", 1}));
    wait(store->removeApproval(shopID));
    json written = json::parse(contentOf(routingFile()));
    EXPECT_EQ(written.at(upperKey).at("fingerprint"), file.at(upperKey).at("fingerprint"));
    EXPECT_EQ(written.at(blogID.description()), file.at(blogID.description()));
    EXPECT_FALSE(written.contains(shopID.description()));

    wait(store->approveAll({{blogID, shopSurface()}, {shopID, shopSurface()}}));
    written = json::parse(contentOf(routingFile()));
    EXPECT_EQ(written.at(blogID.description()).at("approvedAt"),
              recordDateText(recordDate(now_())));
    EXPECT_FALSE(written.at(shopID.description()).contains("worktree"));
    EXPECT_FALSE(written.at(shopID.description()).contains("inheritedFrom"));
    EXPECT_TRUE(wait(store->approval(blogID)));
    EXPECT_TRUE(written.contains(upperKey));
  }
}

TEST_F(DomainStoresTest, ApprovalsReadTheirOptionalFieldsLeniently) {
  json file = json::object();
  file[shopID.description()] = {{"fingerprint", routingFingerprint(shopSurface())},
                                {"surface", shopSurface()},
                                {"worktree", {{"label", "feat"}}},
                                {"inheritedFrom", "parent"}};
  writeFile(routingFile(), file.dump());
  {
    auto store = wait(approvalStore());
    const std::optional<RoutingApproval> approval = wait(store->approval(shopID));
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->approvedAt, distantPast);
    EXPECT_EQ(approval->worktree, std::nullopt);
    EXPECT_EQ(approval->inheritedFrom, std::nullopt);
  }
}

}  // namespace
}  // namespace pierwick
