// Tests of recognising a Docker Compose command line that may run outside the sandbox, with
// real files and links in a temporary folder as the docker programs.
#include "core/sandbox/docker_part.h"

#include <gtest/gtest.h>

#include "core/testing/file_contents.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

using Words = std::optional<std::vector<std::string>>;

TEST(DockerPart, SplitsOnlySimpleCommandLines) {
  const std::pair<std::string_view, Words> cases[] = {
      {"docker compose up", Words({"docker", "compose", "up"})},
      {"docker compose -p 'my app' up", Words({"docker", "compose", "-p", "my app", "up"})},
      {" a \t b ", Words({"a", "b"})},
      {"run ''", Words({"run", ""})},
      {"pre'fix 'post", Words({"prefix post"})},
      {"'a\r\nb'", Words({"a\r\nb"})},
      {"'a\nb'", std::nullopt},
      {"a && b", std::nullopt},
      {"'open", std::nullopt},
      {"café", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [line, words] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(DockerPart::words(line), words);
  }
}

TEST(DockerPart, AComposeCommandStartsARealCandidateAndNothingElse) {
  test::TempDir temporary;
  const std::filesystem::path dir = std::filesystem::canonical(temporary.path());
  const std::filesystem::path installed = dir / "libexec" / "docker";
  std::filesystem::create_directories(installed);
  std::filesystem::create_directories(dir / "other");
  test::writeFile(dir / "docker", "");
  test::writeFile(installed / "docker", "");
  test::writeFile(dir / "other" / "docker", "");
  std::filesystem::create_symlink(installed / "docker", dir / "installed-link");
  std::filesystem::create_symlink(dir / "other" / "docker", dir / "elsewhere-link");
  std::filesystem::create_symlink(dir / "docker", dir / "candidate-link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling-link");
  const std::string docker = (dir / "docker").string();
  const std::vector<std::string> candidates = {
      docker,
      (dir / "installed-link").string(),
      (dir / "elsewhere-link").string(),
      (dir / "candidate-link").string(),
      (dir / "dangling-link").string(),
      (dir / "absent").string(),
  };
  const std::string installFolder = installed.string() + "/";
  const std::string_view installFolders[] = {installFolder};

  const std::pair<std::string, bool> cases[] = {
      {docker + " compose up", true},
      {docker + " compose -p 'my app' up -d", true},
      {"'" + docker + "' 'compose' up", true},
      {docker + " compose -p 'a;b $(c)' up", true},  // inert inside single quotes
      {docker + " compose", true},
      {docker, false},
      {"docker compose up", false},
      {(dir / "other" / "docker").string() + " compose up", false},
      {candidates[1] + " compose up", true},
      {candidates[2] + " compose up", false},
      {candidates[3] + " compose up", true},
      {candidates[4] + " compose up", false},
      {candidates[5] + " compose up", false},
      {docker + " composer install", false},
      {docker + " compose-up", false},
      {docker + " run compose", false},
      {docker + " compose \"up\"", false},
      {docker + " compose up; id", false},
      {docker + " compose up && id", false},
      {docker + " compose up & id", false},
      {docker + " compose up | tee log", false},
      {docker + " compose up > log", false},
      {docker + " compose up < log", false},
      {docker + " compose up $(id)", false},
      {docker + " compose up $HOME", false},
      {docker + " compose up `id`", false},
      {docker + " compose up (id)", false},
      {docker + " compose up\\;id", false},
      {docker + " compose up *", false},
      {docker + " compose up ~", false},
      {docker + " compose up\nid", false},
      {docker + " compose up\r\nid", false},
      {docker + " compose 'up\nid'", false},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(DockerPart::isComposeCommand(line, candidates, installFolders), expected);
  }
}

}  // namespace
}  // namespace pierwick
