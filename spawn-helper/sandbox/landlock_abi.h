// The kernel's Landlock interface, written out here: Debian 12's <linux/landlock.h> stops at ABI
// 2, and the helper wants truncation (3), scoping of signals and abstract sockets (6) and audit
// records of the sandboxed program's denials (7) wherever the running kernel has them. Values
// are the kernel's UAPI; the ABI the kernel speaks is asked at run time.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace pierwick::landlock {

#ifndef SYS_landlock_create_ruleset
inline constexpr long createRulesetCall = 444;
inline constexpr long addRuleCall = 445;
inline constexpr long restrictSelfCall = 446;
#else
inline constexpr long createRulesetCall = SYS_landlock_create_ruleset;
inline constexpr long addRuleCall = SYS_landlock_add_rule;
inline constexpr long restrictSelfCall = SYS_landlock_restrict_self;
#endif

struct RulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;  // ABI 4
  std::uint64_t scoped;            // ABI 6
};

struct PathBeneathAttr {
  std::uint64_t allowedAccess;
  std::int32_t parentFd;
} __attribute__((packed));

inline constexpr std::uint32_t createRulesetVersion = 1U << 0;
inline constexpr int rulePathBeneath = 1;

inline constexpr std::uint64_t accessExecute = 1ULL << 0;
inline constexpr std::uint64_t accessWriteFile = 1ULL << 1;
inline constexpr std::uint64_t accessReadFile = 1ULL << 2;
inline constexpr std::uint64_t accessReadDir = 1ULL << 3;
inline constexpr std::uint64_t accessRemoveDir = 1ULL << 4;
inline constexpr std::uint64_t accessRemoveFile = 1ULL << 5;
inline constexpr std::uint64_t accessMakeChar = 1ULL << 6;
inline constexpr std::uint64_t accessMakeDir = 1ULL << 7;
inline constexpr std::uint64_t accessMakeReg = 1ULL << 8;
inline constexpr std::uint64_t accessMakeSock = 1ULL << 9;
inline constexpr std::uint64_t accessMakeFifo = 1ULL << 10;
inline constexpr std::uint64_t accessMakeBlock = 1ULL << 11;
inline constexpr std::uint64_t accessMakeSym = 1ULL << 12;
inline constexpr std::uint64_t accessRefer = 1ULL << 13;     // ABI 2
inline constexpr std::uint64_t accessTruncate = 1ULL << 14;  // ABI 3

inline constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
inline constexpr std::uint64_t scopeSignal = 1ULL << 1;              // ABI 6

inline constexpr std::uint32_t restrictSelfLogNewExecOn = 1U << 1;  // ABI 7

inline long createRuleset(const RulesetAttr* attributes, std::size_t size, std::uint32_t flags) {
  return syscall(createRulesetCall, attributes, size, flags);
}
inline long addRule(int rulesetFd, int ruleType, const void* attributes, std::uint32_t flags) {
  return syscall(addRuleCall, rulesetFd, ruleType, attributes, flags);
}
inline long restrictSelf(int rulesetFd, std::uint32_t flags) {
  return syscall(restrictSelfCall, rulesetFd, flags);
}

// The ABI version of the running kernel, or 0 when Landlock is missing or turned off.
inline int abiVersion() {
  const long version = createRuleset(nullptr, 0, createRulesetVersion);
  return version > 0 ? static_cast<int>(version) : 0;
}

}  // namespace pierwick::landlock
