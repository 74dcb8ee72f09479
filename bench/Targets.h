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

    // Prints a figure's line, "<label> <value><unit> (target >= <least><unit>)", and misses `name`
    // when the value is below `least` or was not measured (negative); `atMost` likewise for a
    // ceiling.
    void atLeast(const std::string& label, double value, double least, const char* unit, const std::string& name)
    {
        check(label, value, ">=", least, unit, name, value >= least);
    }
    void atMost(const std::string& label, double value, double most, const char* unit, const std::string& name)
    {
        check(label, value, "<=", most, unit, name, value <= most);
    }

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
    void check(const std::string& label, double value, const char* relation, double limit, const char* unit,
               const std::string& name, bool met)
    {
        if (value < 0) {
            std::printf("%-48s not measured (target %s %g%s)\n", label.c_str(), relation, limit, unit);
            miss(name);
            return;
        }
        std::printf("%-48s %10.2f%s (target %s %g%s)\n", label.c_str(), value, unit, relation, limit, unit);
        if (!met)
            miss(name);
    }

    std::vector<std::string> missed_;
};

} // namespace qm::bench
