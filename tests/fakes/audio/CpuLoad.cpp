#include "fakes/audio/CpuLoad.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qm::test {

CpuLoad::CpuLoad(int processes)
{
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Only spinning here: nothing that could need a lock another thread of the parent held.
            volatile unsigned long n = 0;
            for (;;)
                n = n + 1;
        }
        if (pid > 0)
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
