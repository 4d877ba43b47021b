// Running a program in its sandbox, in two stages of the spawn helper.
//
// The first stage plans the view (sandbox_view.h) on the real file system, writes the handover
// (stage_handover.h) and runs bubblewrap with a clean environment; bubblewrap builds the view in
// new namespaces and starts the helper's own executable in it as the second stage, which
// re-enters the working folder by path, confines itself (sandbox_enforcement.h), closes every
// descriptor above 2, and executes the program with its environment.
//
// The first stage waits for bubblewrap and ends as the program ended, so the engine still sees
// one process for the whole run. It and bubblewrap ignore the signals that stop a program
// (a terminal's Ctrl-C, the engine's SIGTERM to the group), which the program receives as they
// were sent: the second stage puts them back to their defaults before the exec.
#pragma once

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick::sandbox {

// The first stage. Returns the helper's exit status: the program's when it ran, 126 when the
// sandbox could not be built or applied, after a "pierwick-spawn: sandbox: " line on stderr.
int runInView(std::string_view profile, const std::vector<std::string>& environment,
              char** program);

// The second stage, as bubblewrap starts it: the handover's and the start signal's descriptors.
// Returns only when the program could not be executed: 126 when the sandbox could not be
// applied, 127 when the exec failed, after a line on stderr.
int enterProgram(int handoverFd, int startedFd, char** program);

// The option that starts the second stage: "--inside-view <handover fd> <started fd>".
inline constexpr const char* insideViewOption = "--inside-view";

// The signals the first stage and bubblewrap ignore, and the second stage puts back.
inline constexpr int relayedSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,
                                         SIGUSR2, SIGALRM, SIGTERM};

}  // namespace pierwick::sandbox
