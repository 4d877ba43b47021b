#include "core/domains/routing_approval_store.h"

#include "core/base/json.h"

namespace pierwick {

asio::awaitable<std::unique_ptr<RoutingApprovalStore>> RoutingApprovalStore::open(
    BlockingPool& pool, std::filesystem::path file, StateFileAccess access,
    SharedStateFile::Now now) {
  auto shared = co_await SharedJSONFile<RoutingApprovalsFile>::open(
      pool, std::move(file), RoutingApprovalsFile{}, UnreadableFilePolicy::preserve, access,
      encodeLenientFile<RoutingApproval>, decodeLenientFile<RoutingApproval>, now);
  co_return std::unique_ptr<RoutingApprovalStore>(
      new RoutingApprovalStore(std::move(shared), std::move(now)));
}

RoutingApprovalStore::RoutingApprovalStore(
    std::unique_ptr<SharedJSONFile<RoutingApprovalsFile>> file, SharedStateFile::Now now)
    : file_(std::move(file)), now_(std::move(now)) {}

asio::awaitable<std::optional<RoutingApproval>> RoutingApprovalStore::approval(AppID app) {
  const RoutingApprovalsFile file = co_await file_->read();
  const auto found = file.entries.find(app.description());
  if (found == file.entries.end()) {
    co_return std::nullopt;
  }
  const RoutingApproval& stored = found->second;
  // A surface changed without a new fingerprint was never approved as it now reads.
  if (routingFingerprint(stored.surface) != stored.fingerprint || !stored.surface.isValid()) {
    co_return std::nullopt;
  }
  co_return stored;
}

asio::awaitable<void> RoutingApprovalStore::approve(AppID app, RoutingSurface surface,
                                                    std::optional<WorktreeRoutingContext> worktree,
                                                    std::optional<AppID> inheritedFrom) {
  RoutingApproval approval{routingFingerprint(surface), std::move(surface), recordDate(now_()),
                           std::move(worktree), inheritedFrom};
  auto store = [&app, &approval](RoutingApprovalsFile& file) {
    file.put(app.description(), approval);
  };
  co_await file_->update(std::move(store));
}

asio::awaitable<void> RoutingApprovalStore::setWorktreeContext(
    AppID app, std::optional<WorktreeRoutingContext> context) {
  auto replaceContext = [&app, &context](RoutingApprovalsFile& file) {
    const auto found = file.entries.find(app.description());
    if (found != file.entries.end()) {
      found->second.worktree = context;
      file.raw.erase(found->first);
    }
  };
  co_await file_->update(std::move(replaceContext));
}

asio::awaitable<void> RoutingApprovalStore::approveAll(std::map<AppID, RoutingSurface> surfaces) {
  auto storeAll = [this, &surfaces](RoutingApprovalsFile& file) {
    for (const auto& [app, surface] : surfaces) {
      file.put(app.description(), RoutingApproval{routingFingerprint(surface), surface,
                                                  recordDate(now_()), std::nullopt, std::nullopt});
    }
  };
  co_await file_->update(std::move(storeAll));
}

asio::awaitable<void> RoutingApprovalStore::removeApproval(AppID app) {
  auto remove = [&app](RoutingApprovalsFile& file) { file.remove(app.description()); };
  co_await file_->update(std::move(remove));
}

void to_json(json& value, const WorktreeRoutingContext& context) {
  value = json{{"label", context.label}, {"offset", context.offset}};
}

void from_json(const json& value, WorktreeRoutingContext& context) {
  const json& offset = value.at("offset");
  if (!offset.is_number_integer()) {
    throw DecodeError("a worktree's offset is an integer");
  }
  context.label = value.at("label").get<std::string>();
  context.offset = offset.get<std::int64_t>();
}

void to_json(json& value, const RoutingApproval& approval) {
  value = json{{"fingerprint", approval.fingerprint},
               {"surface", approval.surface},
               {"approvedAt", recordDateText(approval.approvedAt)}};
  putOptional(value, "worktree", approval.worktree);
  putOptional(value, "inheritedFrom", approval.inheritedFrom);
}

void from_json(const json& value, RoutingApproval& approval) {
  if (!value.is_object()) {
    throw DecodeError("a routing approval is an object");
  }
  const json& fingerprint = value.at("fingerprint");
  if (!fingerprint.is_string()) {
    throw DecodeError("a routing fingerprint is a string");
  }
  approval.fingerprint = fingerprint.get<RoutingFingerprint>();
  approval.surface = value.at("surface").get<RoutingSurface>();
  approval.approvedAt = recordDateOrDistantPast(value, "approvedAt");
  approval.worktree = std::nullopt;
  if (const auto worktree = value.find("worktree"); worktree != value.end()) {
    try {
      approval.worktree = worktree->get<WorktreeRoutingContext>();
    } catch (const std::exception&) {
      // An unreadable context is no context: the approval itself still reads.
    }
  }
  approval.inheritedFrom = std::nullopt;
  if (const auto parent = value.find("inheritedFrom");
      parent != value.end() && parent->is_string()) {
    if (const std::optional<Uuid> uuid = Uuid::parse(parent->get_ref<const std::string&>())) {
      approval.inheritedFrom = AppID{*uuid};
    }
  }
}

}  // namespace pierwick
