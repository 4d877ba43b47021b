// Tests of finding the Docker daemon's socket from the environment and the Docker configuration
// (in a temporary folder), of trying it, of recognising Docker command lines, and of private
// socket folders.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/docker/docker_daemon.h"
#include "core/docker/docker_environment.h"
#include "core/testing/stalled_unix_socket.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using Environment = std::map<std::string, std::string>;

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(DockerDaemon, FindsTheSocketAsTheDockerToolDoes) {
  test::TempDir home;
  const std::filesystem::path config = home.path() / ".docker";
  const std::string empty = (home.path() / "empty").string();
  writeFile(config / "contexts" / "meta" / "abc" / "meta.json",
            R"({"Name":"colima","Endpoints":{"docker":{"Host":"unix:///run/colima.sock"}}})");
  writeFile(config / "contexts" / "meta" / "def" / "meta.json",
            R"({"Name":"remote","Endpoints":{"docker":{"Host":"ssh://box"}}})");
  writeFile(config / "contexts" / "meta" / "broken" / "meta.json", "{");

  const std::pair<Environment, std::optional<std::string>> cases[] = {
      {{{"DOCKER_HOST", "unix:///Users/me/.colima/default/docker.sock"}},
       "/Users/me/.colima/default/docker.sock"},
      {{{"DOCKER_HOST", "tcp://127.0.0.1:2375"}, {"DOCKER_CONTEXT", "colima"}}, std::nullopt},
      {{{"DOCKER_HOST", "unix://"}}, std::nullopt},
      {{{"DOCKER_HOST", ""}, {"DOCKER_CONFIG", empty}}, "/var/run/docker.sock"},
      {{{"DOCKER_CONFIG", empty}}, "/var/run/docker.sock"},
      {{{"HOME", home.path().string()}, {"DOCKER_CONTEXT", "colima"}}, "/run/colima.sock"},
      {{{"DOCKER_CONFIG", config.string()}, {"DOCKER_CONTEXT", "default"}}, "/var/run/docker.sock"},
      {{{"DOCKER_CONFIG", config.string()}, {"DOCKER_CONTEXT", "remote"}}, std::nullopt},
      {{{"DOCKER_CONFIG", config.string()}, {"DOCKER_CONTEXT", "nowhere"}}, std::nullopt},
  };
  for (const auto& [environment, socket] : cases) {
    SCOPED_TRACE(environment.begin()->second);
    EXPECT_EQ(DockerDaemon::socketPath(environment), socket);
  }

  writeFile(config / "config.json", R"({"currentContext":"colima"})");
  EXPECT_EQ(DockerDaemon::socketPath({{"HOME", home.path().string()}}), "/run/colima.sock");
  EXPECT_EQ(DockerDaemon::socketPath({{"HOME", home.path().string()}, {"DOCKER_CONTEXT", ""}}),
            "/run/colima.sock");
  writeFile(config / "config.json", R"({"currentContext":""})");
  EXPECT_EQ(DockerDaemon::currentContext(config), "");
  EXPECT_EQ(DockerDaemon::socketPath({{"DOCKER_CONFIG", config.string()}}), std::nullopt);
  writeFile(config / "config.json", R"(["currentContext"])");
  EXPECT_EQ(DockerDaemon::currentContext(config), std::nullopt);
}

TEST(DockerDaemon, StatusComesFromOneConnection) {
  test::TempDir folder;
  const std::string path = (folder.path() / "docker.sock").string();
  const std::map<std::string, std::string> environment{{"DOCKER_HOST", "unix://" + path}};
  EXPECT_EQ(DockerEnvironment::daemonStatus(environment),
            DockerDaemon::Status(DockerDaemon::Unreachable{path}));

  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  EXPECT_EQ(DockerEnvironment::daemonStatus(environment),
            DockerDaemon::Status(DockerDaemon::Reachable{}));
  ::close(server);

  EXPECT_EQ(DockerEnvironment::daemonStatus({{"DOCKER_HOST", "tcp://127.0.0.1:2375"}}),
            DockerDaemon::Status(DockerDaemon::Unknown{}));
  EXPECT_FALSE(DockerDaemon::canConnect("/" + std::string(120, 'x')));
}

// A daemon that stops accepting: its backlog fills, and a non-blocking connect then fails with
// EAGAIN while poll calls the socket writable, which once passed for a daemon that answers.
TEST(DockerDaemon, AListenerWithAFullBacklogIsNotRunning) {
  test::TempDir folder;
  const test::StalledUnixSocket stalled((folder.path() / "docker.sock").string());
  EXPECT_FALSE(DockerDaemon::canConnect(stalled.path()));
}

TEST(DockerDaemon, RecognisesCommandLinesThatRunDocker) {
  const std::pair<std::string_view, bool> cases[] = {
      {"docker compose up", true},
      {"/opt/homebrew/bin/docker ps", true},
      {"env FOO=1 docker run x", true},
      {"COMPOSE_PROFILES=web sudo docker-compose up", true},
      {"npm run build && docker compose up", true},
      {"cd api; docker compose up -d", true},
      {"(docker ps)", true},
      {"echo docker", false},
      {"podman run x", false},
      {"sudo -E docker ps", false},
      {"dockerd", false},
      {"make docker", false},
      {"\"docker\" ps", false},
      {"", false},
  };
  for (const auto& [commandLine, needed] : cases) {
    SCOPED_TRACE(commandLine);
    EXPECT_EQ(DockerDaemon::isNeeded(commandLine), needed);
  }
  EXPECT_TRUE(DockerDaemon::isDockerBlockReason("Docker isn't running; starts when it's up"));
  EXPECT_FALSE(DockerDaemon::isDockerBlockReason("waiting for db"));
  EXPECT_TRUE(isDockerUnavailable(
      PierwickError(PierwickError::Code::dependencyFailed, "x", {{"cause", "dockerUnavailable"}})));
  EXPECT_FALSE(isDockerUnavailable(
      PierwickError(PierwickError::Code::dependencyFailed, "x", {{"dockerUnavailable", "no"}})));
}

TEST(ServiceProvisioner, SocketFoldersArePrivateOrRefused) {
  test::TempDir folder;
  const std::filesystem::path created = folder.path() / "sockets";
  // A umask that takes owner bits away: the folder still ends up 0700.
  const mode_t previous = ::umask(0500);
  ServiceProvisioner::ensureSocketFolder(created);
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::lstat(created.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700U);
  ServiceProvisioner::ensureSocketFolder(created);  // as it is: fine

  const std::filesystem::path open = folder.path() / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0755);
  const std::filesystem::path link = folder.path() / "link";
  std::filesystem::create_directory_symlink(created, link);
  for (const std::filesystem::path& refused : {open, link}) {
    try {
      ServiceProvisioner::ensureSocketFolder(refused);
      ADD_FAILURE() << refused;
    } catch (const PierwickError& error) {
      EXPECT_EQ(error.message(), "The socket folder " + refused.string() +
                                     " isn't a private folder of this user (it must be a real "
                                     "folder, not a link, owned by this user with mode 0700).");
      EXPECT_EQ(error.details().at("path"), refused.string());
    }
  }
  // Not repaired.
  ASSERT_EQ(::lstat(open.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755U);

  EXPECT_THROW(ServiceProvisioner::ensureSocketFolder(folder.path() / "no" / "parent"),
               PierwickError);
}

}  // namespace
}  // namespace pierwick
