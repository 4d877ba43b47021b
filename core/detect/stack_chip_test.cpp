// Chips are stored and published by their raw kind names: a kind spelled any other way must not
// decode, and the titles and languages the views group chips by must hold.
#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/detect/stack_chip.h"

namespace pierwick {
namespace {

TEST(StackKind, RawValuesTitlesAndLanguages) {
  ASSERT_EQ(allStackKinds().size(), 32u);
  EXPECT_EQ(allStackKinds().front(), StackKind::node);
  EXPECT_EQ(allStackKinds().back(), StackKind::procfile);
  for (const StackKind kind : allStackKinds()) {
    EXPECT_EQ(stackKindFromRaw(rawValue(kind)), kind) << rawValue(kind);
  }
  for (const StackKind kind : {StackKind::node, StackKind::python, StackKind::kotlin,
                               StackKind::compose, StackKind::docker, StackKind::procfile}) {
    EXPECT_EQ(language(kind), std::nullopt) << rawValue(kind);
  }
  EXPECT_EQ(language(StackKind::aspnet), StackKind::dotnet);
  EXPECT_EQ(title(StackKind::aspnet), "ASP.NET Core");
  EXPECT_EQ(title(StackKind::spring), "Spring Boot");
}

TEST(StackChip, DecodesOnlyTheRawKindNames) {
  const StackChip chip =
      json::parse(R"({"kind":"reactRouter","folder":".","evidence":"package.json","x":1})")
          .get<StackChip>();
  EXPECT_EQ(chip, (StackChip{StackKind::reactRouter, ".", "package.json"}));
  EXPECT_EQ(title(chip.kind), "React Router");
  EXPECT_EQ(json(chip).get<StackChip>(), chip);
  EXPECT_THROW(json::parse(R"({"kind":"react-router","folder":".","evidence":"package.json"})")
                   .get<StackChip>(),
               DecodeError);
  EXPECT_THROW(json::parse(R"({"kind":"node","folder":"."})").get<StackChip>(), DecodeError);
  EXPECT_NE(StackChipHash{}(chip),
            StackChipHash{}({StackKind::reactRouter, "web", "package.json"}));
}

TEST(StackChip, CommandsOfTheSharedEnumerations) {
  EXPECT_EQ(runPrefix(PackageManager::npm, "start"), "npm run start");
  EXPECT_EQ(runPrefix(PackageManager::pnpm, "start"), "pnpm start");
  EXPECT_EQ(runPrefix(PackageManager::yarn, "start"), "yarn start");
  EXPECT_EQ(runPrefix(PackageManager::bun, "start"), "bun run start");
  EXPECT_EQ(toolCommand(PythonRunner::venv, "uvicorn main:app", "api"),
            "api/.venv/bin/uvicorn main:app");
  EXPECT_EQ(toolCommand(PythonRunner::plain, "uvicorn main:app", "api"), "uvicorn main:app");
  EXPECT_EQ(toolCommand(PythonRunner::uv, "pytest", "api"), "uv run --project api pytest");
  EXPECT_EQ(toolCommand(PythonRunner::poetry, "pytest", "api"), "poetry -C api run pytest");
  EXPECT_EQ(pythonCommand(PythonRunner::uv), "uv run python");
  EXPECT_EQ(json(PythonRunner::poetry).get<PythonRunner>(), PythonRunner::poetry);
  EXPECT_EQ(json(JavaBuildTool::gradle).get<JavaBuildTool>(), JavaBuildTool::gradle);
  EXPECT_THROW(json("Maven").get<JavaBuildTool>(), DecodeError);
  EXPECT_THROW(json("NPM").get<PackageManager>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
