#include "core/detect/folder_facts.h"

namespace pierwick {

bool FolderFacts::isEmpty() const {
  return !node && !python && !go && !ruby && !rust && !java && !php && !elixir && !dotnet &&
         !compose && !dockerfile && !procfile;
}

std::vector<StackChip> FolderFacts::chips() const {
  std::vector<StackChip> chips;
  const auto add = [this, &chips](StackKind kind, const std::string& evidence) {
    chips.push_back({kind, path, evidence});
  };
  const auto addFramework = [&add](const std::optional<StackKind>& framework,
                                   const std::string& evidence) {
    if (framework) {
      add(*framework, evidence);
    }
  };
  if (procfile) {
    add(StackKind::procfile, procfile->evidence);
  }
  if (node) {
    add(StackKind::node, node->evidence);
    addFramework(node->framework, node->evidence);
  }
  if (python) {
    add(StackKind::python, python->evidence);
    addFramework(python->framework, python->evidence);
  }
  if (go) {
    add(StackKind::go, go->evidence);
  }
  if (ruby) {
    add(StackKind::ruby, ruby->evidence);
    addFramework(ruby->rails ? std::optional(StackKind::rails) : std::nullopt, ruby->evidence);
  }
  if (rust) {
    add(StackKind::rust, rust->evidence);
  }
  if (java) {
    add(java->kotlin ? StackKind::kotlin : StackKind::java, java->evidence);
    addFramework(java->framework, java->evidence);
  }
  if (php) {
    add(StackKind::php, php->evidence);
    addFramework(php->laravel ? std::optional(StackKind::laravel) : std::nullopt, php->evidence);
  }
  if (elixir) {
    add(StackKind::elixir, elixir->evidence);
    addFramework(elixir->phoenix ? std::optional(StackKind::phoenix) : std::nullopt,
                 elixir->evidence);
  }
  if (dotnet) {
    add(StackKind::dotnet, dotnet->evidence);
    addFramework(dotnet->web ? std::optional(StackKind::aspnet) : std::nullopt, dotnet->evidence);
  }
  if (compose) {
    add(StackKind::compose, compose->evidence);
  }
  if (dockerfile) {
    add(StackKind::docker, *dockerfile);
  }
  return chips;
}

StackDetection::StackDetection(std::vector<FolderFacts> kept) : folders(std::move(kept)) {
  for (const FolderFacts& folder : folders) {
    const std::vector<StackChip> folderChips = folder.chips();
    chips.insert(chips.end(), folderChips.begin(), folderChips.end());
  }
}

}  // namespace pierwick
