#pragma once

#include <sys/types.h>
#include <vector>

namespace qm::test {

// A busy machine: processes that do nothing but spin, at ordinary priority, until the object goes.
class CpuLoad {
public:
    explicit CpuLoad(int processes);
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    // Twice as many as the machine has cores.
    static int twiceTheCores();
    int processes() const { return static_cast<int>(children_.size()); }

private:
    std::vector<pid_t> children_;
};

} // namespace qm::test
