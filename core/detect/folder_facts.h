// FolderFacts: everything the detectors found in one folder of a project, and StackDetection, the
// folders of one scan that showed anything, with their chips.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/detect/compose_services.h"
#include "core/detect/dotnet_facts.h"
#include "core/detect/elixir_facts.h"
#include "core/detect/go_facts.h"
#include "core/detect/java_facts.h"
#include "core/detect/node_facts.h"
#include "core/detect/php_facts.h"
#include "core/detect/procfile_facts.h"
#include "core/detect/python_facts.h"
#include "core/detect/ruby_facts.h"
#include "core/detect/rust_facts.h"
#include "core/detect/stack_chip.h"

namespace pierwick {

struct FolderFacts {
  std::string path;  // "." for the root, as in StackChip::folder
  std::optional<NodeFacts> node;
  std::optional<PythonFacts> python;
  std::optional<GoFacts> go;
  std::optional<RubyFacts> ruby;
  std::optional<RustFacts> rust;
  std::optional<JavaFacts> java;
  std::optional<PHPFacts> php;
  std::optional<ElixirFacts> elixir;
  std::optional<DotnetFacts> dotnet;
  std::optional<ComposeFacts> compose;
  std::optional<std::string> dockerfile;  // the folder's Dockerfile path
  std::optional<ProcfileFacts> procfile;

  bool operator==(const FolderFacts&) const = default;

  bool isEmpty() const;
  // Procfile first, each language directly before its framework, compose and docker last.
  std::vector<StackChip> chips() const;
};

struct StackDetection {
  std::vector<FolderFacts> folders;  // in scan order, none empty
  std::vector<StackChip> chips;      // every folder's chips, in folder order

  StackDetection() = default;
  explicit StackDetection(std::vector<FolderFacts> folders);

  bool operator==(const StackDetection&) const = default;
};

}  // namespace pierwick
