#include "fakes/audio/CpuLoad.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qm::test {

CpuLoad::CpuLoad(int processes)
{
    // Spawned, not forked: a fork would share every page of this process with the spinners
    // copy-on-write, so that each page the capture chain writes afterwards costs a fault and a TLB
    // flush on every core, which is the load's doing and no part of a busy machine.
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char spin[] = "while :; do :; done";
    char* const argv[] = {sh, dashC, spin, nullptr};
    for (int i = 0; i < processes; ++i) {
        pid_t pid = 0;
        if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) == 0)
            children_.push_back(pid);
    }
}

CpuLoad::~CpuLoad()
{
    for (pid_t pid : children_)
        kill(pid, SIGKILL);
    for (pid_t pid : children_)
        waitpid(pid, nullptr, 0);
}

int CpuLoad::twiceTheCores()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return 2 * static_cast<int>(cores ? cores : 1);
}

} // namespace qm::test
