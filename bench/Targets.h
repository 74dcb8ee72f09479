#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qm::bench {

// A benchmark's verdict on its targets. It collects the names of the targets missed, in the order
// they were missed; `finish` prints the program's last line, "targets met" or "targets missed: "
// with the names joined by ", ", and gives the exit status, 0 when every target was met, else 1.
class Targets {
public:
    void miss(const std::string& name) { missed_.push_back(name); }

    int finish() const
    {
        if (missed_.empty()) {
            std::printf("targets met\n");
            return 0;
        }
        std::string which;
        for (const std::string& m : missed_)
            which += (which.empty() ? "" : ", ") + m;
        std::printf("targets missed: %s\n", which.c_str());
        return 1;
    }

private:
    std::vector<std::string> missed_;
};

} // namespace qm::bench
