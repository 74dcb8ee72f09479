/*
 * Starts helper programs with posix_spawn and ends them by signal, polling so that a child that
 * exits early is reaped without waiting out the grace period.
 */
#include "fakes/ui/ChildProcess.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace qm::test {

pid_t ChildProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          posix_spawn_file_actions_t* actions)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of each array by its null pointer.
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, args[0], actions, nullptr, args.data(), envp.data()) == 0 ? pid : -1;
}

void ChildProcess::stop(pid_t pid, std::chrono::milliseconds grace)
{
    // kill() with 0 or -1 signals many processes at once, so a failed spawn's -1 must stop here.
    if (pid <= 0)
        return;
    constexpr auto kStep = std::chrono::milliseconds(10);
    ::kill(pid, SIGTERM);
    for (auto waited = std::chrono::milliseconds(0); waited < grace; waited += kStep) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(kStep);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace qm::test
