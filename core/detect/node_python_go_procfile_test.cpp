// The Node, Python, Go and Procfile readers decide the commands a proposal starts: the wrong
// package manager, framework, runner or entry point is a project that does not start.
#include <gtest/gtest.h>

#include "core/detect/go_facts.h"
#include "core/detect/memory_file_source.h"
#include "core/detect/node_facts.h"
#include "core/detect/procfile_facts.h"
#include "core/detect/python_facts.h"

namespace pierwick {
namespace {

using Files = std::map<std::string, std::string>;

TEST(NodeFacts, ScriptsFrameworkAndManager) {
  const Files files = {
      {"package.json", R"({"scripts": {"dev": "vite", "n": 3},
                          "dependencies": {"vite": "5"}, "devDependencies": {"next": "14"}})"},
      {"broken/package.json", "{ not json"},
      {"nest/package.json", R"({"dependencies": {"express": "4", "@nestjs/core": "10"}})"},
  };
  const MemoryFileSource source(files);
  const auto root = StackDetector::nodeFacts({source, "."});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->scripts, (std::map<std::string, std::string>{{"dev", "vite"}}));
  EXPECT_EQ(root->framework, StackKind::nextjs);
  EXPECT_EQ(root->evidence, "package.json");
  EXPECT_EQ(StackDetector::nodeFacts({source, "broken"}),
            (NodeFacts{"broken/package.json", {}, PackageManager::npm, std::nullopt}));
  EXPECT_EQ(StackDetector::nodeFacts({source, "nest"})->framework, StackKind::nestjs);
  EXPECT_EQ(StackDetector::nodeFacts({source, "missing"}), std::nullopt);
}

TEST(NodeFacts, PackageManagerFromLockFilesThenTheField) {
  struct Case {
    Files files;
    std::optional<std::string_view> field;
    PackageManager expected;
  };
  const Case cases[] = {
      {{{"yarn.lock", ""}, {"packages/web/package.json", "{}"}},
       std::nullopt,
       PackageManager::yarn},
      {{{"yarn.lock", ""}, {"packages/web/package-lock.json", ""}},
       std::nullopt,
       PackageManager::npm},
      {{{"packages/web/package.json", "{}"}}, "pnpm@9", PackageManager::pnpm},
      {{{"packages/web/package.json", "{}"}}, "berry@4", PackageManager::npm},
      {{{"packages/web/yarn.lock", ""}}, "pnpm@9", PackageManager::yarn},
      {{{"packages/web/bun.lockb", ""}}, std::nullopt, PackageManager::bun},
  };
  for (const Case& test : cases) {
    const MemoryFileSource source(test.files);
    EXPECT_EQ(StackDetector::packageManager({source, "packages/web"}, test.field), test.expected)
        << test.files.begin()->first << " " << test.field.value_or("-");
  }
}

TEST(PythonFacts, FrameworkFromRequirementsAndPyproject) {
  const std::string requirements = "Django>=4.2  # web\n-r base.txt\nfastapi[all]\n";
  struct Case {
    Files files;
    std::optional<StackKind> framework;
  };
  const Case cases[] = {
      {{{"requirements.txt", requirements}}, StackKind::fastapi},
      {{{"requirements.txt", requirements}, {"manage.py", ""}}, StackKind::django},
      {{{"pyproject.toml", "dependencies = [\"Flask>=3\"]"}}, StackKind::flask},
      {{{"pyproject.toml", "dependencies = [\"flask-cors\"]"}}, StackKind::flask},
      {{{"pyproject.toml", "dependencies = [\"flasked\"]"}}, std::nullopt},
      {{{"requirements.txt", "django-environ\n"}}, std::nullopt},
  };
  for (const Case& test : cases) {
    const MemoryFileSource source(test.files);
    const auto facts = StackDetector::pythonFacts({source, "."});
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->framework, test.framework) << test.files.begin()->second;
  }
  const Files onlyScripts = {{"manage.py", ""}, {"setup.py", ""}};
  EXPECT_EQ(StackDetector::pythonFacts({MemoryFileSource(onlyScripts), "."}), std::nullopt);
}

TEST(PythonFacts, RunnerAppObjectAndFolderImports) {
  const Files files = {
      {"backend/requirements.txt", "fastapi\n"},
      {"backend/src/main.py", "api = FastAPI()\n"},
      {"backend/main.py", "from backend.db import s\napp = FastAPI(title='x')\n"},
      {"backend/poetry.lock", ""},
      {"my-api/requirements.txt", "fastapi\n"},
      {"my-api/main.py", "from my_api import x\napp = FastAPI()\n"},
      {"web/requirements.txt", "flask\n"},
      {"web/app/main.py", "import backend_utils\napplication = Flask(__name__)\n"},
      {"web/app.py", "app = flask.Flask(__name__)\n"},
  };
  const MemoryFileSource source(files, {}, {}, {"web/.venv/bin/python"});
  const auto backend = StackDetector::pythonFacts({source, "backend"});
  EXPECT_EQ(backend->appObject, "main:app");
  EXPECT_TRUE(backend->importsFolder);
  EXPECT_EQ(backend->runner, PythonRunner::poetry);
  EXPECT_FALSE(StackDetector::pythonFacts({source, "my-api"})->importsFolder);
  const auto web = StackDetector::pythonFacts({source, "web"});
  EXPECT_EQ(web->appObject, "app.main:application");
  EXPECT_FALSE(web->importsFolder);
  EXPECT_EQ(web->runner, PythonRunner::venv);
}

TEST(GoFacts, MainPackageAtTheRootOrOneUnderCmd) {
  const Files files = {
      {"root/go.mod", ""},
      {"root/main.go", "package main\n"},
      {"two/go.mod", ""},
      {"two/cmd/api/main.go", "package main"},
      {"two/cmd/worker/main.go", "package main"},
      {"one/go.mod", ""},
      {"one/cmd/api/main.go", "package main"},
      {"one/cmd/lib/main.go", "package lib"},
  };
  const MemoryFileSource source(files);
  EXPECT_EQ(StackDetector::goFacts({source, "root"}), (GoFacts{"root/go.mod", "."}));
  EXPECT_EQ(StackDetector::goFacts({source, "two"}), (GoFacts{"two/go.mod", std::nullopt}));
  EXPECT_EQ(StackDetector::goFacts({source, "one"}), (GoFacts{"one/go.mod", "./cmd/api"}));
}

TEST(ProcfileFacts, EntriesInOrderAndProcfileDevFirst) {
  const Files files = {
      {"Procfile",
       "web: bundle exec puma\n  worker:   sidekiq  \n# release: rake\n"
       "web.2: x\nweb:\n"},
      {"dev/Procfile", "web: a\n"},
      {"dev/Procfile.dev", "web: b\r\n"},
  };
  const MemoryFileSource source(files);
  EXPECT_EQ(StackDetector::procfileFacts({source, "."}),
            (ProcfileFacts{"Procfile", {{"web", "bundle exec puma"}, {"worker", "sidekiq"}}}));
  EXPECT_EQ(StackDetector::procfileFacts({source, "dev"}),
            (ProcfileFacts{"dev/Procfile.dev", {{"web", "b"}}}));
}

}  // namespace
}  // namespace pierwick
