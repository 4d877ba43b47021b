// The root helper run directly, as tests run (root), on a temporary copy of the system's folders.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "core/testing/program_run.h"
#include "core/testing/temp_dir.h"
#include "domains-helper/resolver_text.h"
#include "proxy/local_ca.h"
#include "proxy/openssl_handles.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr std::string_view installID = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string helperPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "pierwick-domains-helper").string();
}

std::string slurp(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

class DomainsHelper : public testing::Test {
protected:
  DomainsHelper() {
    fs::create_directories(root() / "usr/share/ca-certificates");
    fs::create_directories(root() / "usr/local/share/ca-certificates");
    fs::create_directories(root() / "etc/ssl/certs");
    fs::create_directories(root() / "etc/ca-certificates/update.d");
    // The system's own authorities: one, so that the bundle is rebuilt as on a real system.
    const LocalCA system = LocalCA::create("system", "example", LocalCA::Clock::now());
    fs::create_directories(root() / "usr/share/ca-certificates/system");
    std::ofstream(root() / "usr/share/ca-certificates/system/system.crt") << system.pem() << "\n";
    std::ofstream(root() / "etc/ca-certificates.conf") << "system/system.crt\n";
  }

  const fs::path& root() const { return tree_.path(); }
  fs::path bundle() const { return root() / "etc/ssl/certs/ca-certificates.crt"; }
  fs::path dropIn() const { return root() / fs::path(resolverDropInPath).relative_path(); }

  // The helper run with `--root` and `arguments`, reading `input` on standard input.
  test::ProgramRun helper(const std::vector<std::string>& arguments, const std::string& input = "",
                          const std::string& extraVariable = "") {
    std::ofstream(tree_.path() / "input") << input;
    std::string script = "exec \"$0\" --root \"$1\"";
    for (std::size_t index = 0; index < arguments.size(); ++index) {
      script += " \"$" + std::to_string(index + 2) + "\"";
    }
    script += " < \"$1/input\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, helperPath(), root().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Environment environment = {{"PATH", "/usr/bin:/bin"}};
    if (!extraVariable.empty()) {
      environment.emplace(extraVariable, "1000");
    }
    return test::runProgram(argv, "/", environment);
  }

private:
  test::TempDir tree_;
};

TEST_F(DomainsHelper, WritesTheResolverDropInByteForByteWithMode0644) {
  ::umask(077);  // the helper must not hand its umask on to a file every user's resolver reads
  const test::ProgramRun run = helper({"write-resolver", std::string(installID), "15353"});
  ::umask(022);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::string text = slurp(dropIn());
  EXPECT_EQ(text, std::string("# managed by Pierwick \u2014 install ") + std::string(installID) +
                      "\n[Resolve]\nDNS=127.0.0.1:15353\nDomains=~test\n");
  EXPECT_EQ(text.size(), 115u);
  EXPECT_EQ(fs::status(dropIn()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dropIn().parent_path()), {}), 1)
      << "no temporary file left behind";

  ASSERT_TRUE(helper({"remove-resolver"}).succeeded());
  EXPECT_FALSE(fs::exists(dropIn()));
  EXPECT_TRUE(helper({"remove-resolver"}).succeeded()) << "a missing drop-in is no error";
}

TEST_F(DomainsHelper, RefusesBadArgumentsWithoutWritingAnything) {
  const std::string id(installID);
  const std::vector<std::vector<std::string>> refused = {
      {"write-resolver", "0F8FAD5B-D9CB-469F-A165-70867728950E", "15353"},
      {"write-resolver", id + "\n[Resolve]", "15353"},
      {"write-resolver", "../../etc/passwd", "15353"},
      {"write-resolver", id, "1023"},
      {"write-resolver", id, "65536"},
      {"write-resolver", id, "15353\nDNS=1.1.1.1"},
      {"write-resolver", id, ""},
      {"write-resolver", id},
      {"remove-resolver", "extra"},
      {"restart-everything"},
  };
  for (const auto& arguments : refused) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const test::ProgramRun run = helper(arguments);
    EXPECT_EQ(run.exit, ExitStatus::exited(2)) << run.output;
  }
  EXPECT_FALSE(fs::exists(dropIn()));
}

TEST_F(DomainsHelper, RootOptionIsRefusedUnderPkexec) {
  const test::ProgramRun run =
      helper({"write-resolver", std::string(installID), "15353"}, "", "PKEXEC_UID");
  EXPECT_EQ(run.exit, ExitStatus::exited(2));
  EXPECT_THAT(run.output, HasSubstr("--root"));
  EXPECT_FALSE(fs::exists(dropIn()));
}

TEST_F(DomainsHelper, InstallsTheCAIntoTheSystemBundleAndRemovesItAgain) {
  const auto now = LocalCA::Clock::now();
  const LocalCA ca = LocalCA::create("ann@desk, 0f8fad5b", "test", now);
  const std::string body = ca.pem().substr(28, 64);  // the first base64 line

  const test::ProgramRun installed = helper({"install-ca"}, ca.pem());
  ASSERT_TRUE(installed.succeeded()) << installed.output;
  const fs::path anchor = root() / "usr/local/share/ca-certificates" /
                          ("pierwick-" + ca.fingerprint().substr(0, 16) + ".crt");
  EXPECT_EQ(slurp(anchor), ca.pem() + "\n");
  EXPECT_EQ(fs::status(anchor).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_THAT(slurp(bundle()), HasSubstr(body));

  const LocalCA other = LocalCA::create("ann@desk, 0f8fad5b", "test", now);
  ASSERT_TRUE(helper({"remove-ca"}, other.pem()).succeeded());
  EXPECT_TRUE(fs::exists(anchor)) << "another certificate removes nothing";

  const test::ProgramRun removed = helper({"remove-ca"}, ca.pem());
  ASSERT_TRUE(removed.succeeded()) << removed.output;
  EXPECT_FALSE(fs::exists(anchor));
  EXPECT_THAT(slurp(bundle()), testing::Not(HasSubstr(body)));
  for (const auto& entry : fs::directory_iterator(root() / "etc/ssl/certs")) {
    EXPECT_TRUE(fs::exists(entry.path())) << entry.path() << " is a dangling link";
  }
}

TEST_F(DomainsHelper, TrustsOnlyACALimitedToTest) {
  const auto now = LocalCA::Clock::now();
  const LocalCA elsewhere = LocalCA::create("ann@desk", "com", now);
  const LocalCA ca = LocalCA::create("ann@desk", "test", now);
  const auto leaf = ca.issueLeaf({"a.test"}, now);
  const BIOHandle output(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(output.get(), SSL_CTX_get0_certificate(leaf.get()));
  char* leafText = nullptr;
  const long leafLength = BIO_get_mem_data(output.get(), &leafText);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"a CA for another domain", elsewhere.pem()},
      {"a leaf, not a CA", std::string(leafText, static_cast<std::size_t>(leafLength))},
      {"no certificate", "hello"},
  };
  for (const auto& [what, pem] : refused) {
    SCOPED_TRACE(what);
    const test::ProgramRun run = helper({"install-ca"}, pem);
    EXPECT_EQ(run.exit, ExitStatus::exited(2)) << run.output;
  }
  EXPECT_TRUE(fs::is_empty(root() / "usr/local/share/ca-certificates"));
}

}  // namespace
}  // namespace pierwick
