#include "core/environment/tool_probe_script.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace pierwick {
namespace {

TEST(ToolProbeScript, AsksEachToolBetweenMarkers) {
  EXPECT_EQ(ToolProbeScript::script({EnvTool::node, EnvTool::python}),
            "printf '\\n__PIERWICK_PROBE_node__\\n'; command -v node; node --version 2>&1 && "
            "printf '\\n__PIERWICK_OK__\\n'; printf '\\n__PIERWICK_PROBE_python__\\n'; command -v "
            "python3; python3 --version 2>&1 && printf '\\n__PIERWICK_OK__\\n'; printf "
            "'\\n__PIERWICK_PROBE_END__\\n'");
  EXPECT_EQ(ToolProbeScript::marker(EnvTool::python), "__PIERWICK_PROBE_python__");
}

TEST(ToolProbeScript, StripsTerminalSequences) {
  EXPECT_EQ(ToolProbeScript::withoutEscapeSequences("\x1b[1;32mv20\x1b[0m\x1b[?25h"), "v20");
  EXPECT_EQ(ToolProbeScript::withoutEscapeSequences("\x1b[1 q ok \x1b]0;title"),
            " ok \x1b]0;title");
  EXPECT_EQ(ToolProbeScript::withoutEscapeSequences("\x1b["), "\x1b[");
}

ToolProbeResult only(std::string_view output, EnvTool tool) {
  const std::optional<ToolProbeResults> results = ToolProbeScript::parse(output, {tool});
  return results ? results->at(tool) : ToolProbeResult{{}, {}, std::string("(no end marker)")};
}

TEST(ToolProbeScript, ReadsEachToolsSection) {
  const std::string end = "\n__PIERWICK_PROBE_END__\n";
  const std::string longLine(250, 'e');
  struct Case {
    std::string name;
    std::string output;
    ToolProbeResult expected;
  };
  const std::vector<Case> cases = {
      {"banner and colours",
       "\x1b[35mWelcome!\x1b[0m\n\n__PIERWICK_PROBE_node__\n/usr/bin/"
       "node\n\x1b[32mv20.11.1\x1b[0m\n"
       "\n__PIERWICK_OK__" +
           end,
       {"/usr/bin/node", ToolVersion{{20, 11, 1}}, std::nullopt}},
      {"not installed", "__PIERWICK_PROBE_node__\nbash: line 1: node: command not found" + end, {}},
      {"not installed, absolute shell",
       "__PIERWICK_PROBE_node__\n/bin/bash: line 1: node: command not found" + end,
       {}},
      {"an alias",
       "__PIERWICK_PROBE_node__\nalias node='nodejs'\nv18.0.0\n__PIERWICK_OK__" + end,
       {std::nullopt, ToolVersion{{18, 0, 0}}, std::nullopt}},
      {"a function",
       "__PIERWICK_PROBE_node__\nnode\nv18\n__PIERWICK_OK__" + end,
       {std::nullopt, ToolVersion{{18}}, std::nullopt}},
      {"version fails",
       "__PIERWICK_PROBE_node__\n/bin/node\nstarting\nSegmentation fault" + end,
       {"/bin/node", std::nullopt, "Segmentation fault"}},
      {"no version in output",
       "__PIERWICK_PROBE_node__\n/bin/node\nhello\n__PIERWICK_OK__" + end,
       {"/bin/node", std::nullopt, "hello"}},
      {"prints nothing",
       "__PIERWICK_PROBE_node__\n/bin/node" + end,
       {"/bin/node", std::nullopt, "`node --version` failed"}},
      {"long error",
       "__PIERWICK_PROBE_node__\n/bin/node\n" + longLine + end,
       {"/bin/node", std::nullopt, std::string(200, 'e')}},
      {"marker printed twice",
       "__PIERWICK_PROBE_node__\n/old/node\nv1\n__PIERWICK_OK__\n__PIERWICK_PROBE_node__\n/new/"
       "node\n"
       "v2\n__PIERWICK_OK__" +
           end,
       {"/new/node", ToolVersion{{2}}, std::nullopt}},
      {"marker dropped", "v20\n__PIERWICK_OK__" + end, {}},
      {"no end marker",
       "__PIERWICK_PROBE_node__\n/bin/node\nv20\n",
       {{}, {}, std::string("(no end marker)")}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(only(test.output, EnvTool::node), test.expected);
  }
}

TEST(ToolProbeScript, ASectionEndsAtTheNextMarker) {
  const std::string output =
      "__PIERWICK_PROBE_node__\n/bin/node\n__PIERWICK_PROBE_python__\n/usr/bin/python3\nPython "
      "3.12.1\n__PIERWICK_OK__\n__PIERWICK_PROBE_END__\n";
  const ToolProbeResults results =
      *ToolProbeScript::parse(output, {EnvTool::node, EnvTool::python, EnvTool::ruby});
  EXPECT_EQ(results.at(EnvTool::node),
            (ToolProbeResult{"/bin/node", std::nullopt, "`node --version` failed"}));
  EXPECT_EQ(results.at(EnvTool::python).version, (ToolVersion{{3, 12, 1}}));
  EXPECT_FALSE(results.at(EnvTool::ruby).found());
}

TEST(ToolProbeResult, WritesOnlyPresentFields) {
  const ToolProbeResult result{"/bin/node", ToolVersion{{20}}, std::nullopt};
  EXPECT_EQ(canonicalJSON(json(result)), R"({"path":"/bin/node","version":{"components":[20]}})");
  EXPECT_EQ(json::parse(R"({"path":"/bin/node","version":{"components":[20]},"other":1})")
                .get<ToolProbeResult>(),
            result);
}

}  // namespace
}  // namespace pierwick
