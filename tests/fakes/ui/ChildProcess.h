#pragma once

#include <chrono>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qm::test {

// Starting and ending the programs a test or a benchmark runs beside itself (an X server, a window
// manager, the application): started with exactly the environment given, ended politely first.
class ChildProcess {
public:
    // Starts `argv[0]` (a full path) with `argv` and only `env`; its process id, or -1.
    static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       posix_spawn_file_actions_t* actions = nullptr);
    // Asks `pid` to end (SIGTERM), kills it when it has not ended within `grace`, and reaps it.
    // Nothing for a pid of 0 or below.
    static void stop(pid_t pid, std::chrono::milliseconds grace);
};

} // namespace qm::test
