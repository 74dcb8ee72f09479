#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace qm::bench {

// Runs the program's benchmarks, shows every result as Google Benchmark would (its own reporter,
// its flags) and keeps the runs that were measured, one per repetition, by benchmark name: the
// function's name (with the capture's) and its arguments, as "readStream/1048576", without the
// run's settings. Runs made only to find the iteration count are never reported, so never kept;
// a run that failed is not kept either.
class RunRecorder : public benchmark::BenchmarkReporter {
public:
    // Takes Google Benchmark's flags from the command line and runs what they select; false, with
    // nothing run, when the command line holds something else.
    bool run(int& argc, char** argv)
    {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return false;
        shown_ = benchmark::CreateDefaultDisplayReporter(); // made after the flags are read
        shown_->SetOutputStream(&std::cout);
        shown_->SetErrorStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
        return true;
    }

    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                runs_[nameOf(run)].push_back(run);
        shown_->ReportRuns(runs);
    }

    void Finalize() override { shown_->Finalize(); }

    // The measured runs of the benchmark named `name`, in the order they ran.
    const std::vector<Run>& runs(const std::string& name) const
    {
        static const std::vector<Run> none;
        const auto found = runs_.find(name);
        return found == runs_.end() ? none : found->second;
    }

    // The median over the runs of `name` of `figure(run)`; negative when nothing was measured.
    template <typename Figure> double median(const std::string& name, Figure figure) const
    {
        std::vector<double> values;
        for (const Run& run : runs(name))
            values.push_back(figure(run));
        if (values.empty())
            return -1;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    // The median of a user counter of `name`'s runs, as shown (rates already divided).
    double medianCounter(const std::string& name, const std::string& counter) const
    {
        return median(name, [&](const Run& run) {
            const auto found = run.counters.find(counter);
            return found == run.counters.end() ? -1.0 : found->second.value;
        });
    }

private:
    static std::string nameOf(const Run& run)
    {
        const auto& name = run.run_name;
        return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
    }

    benchmark::BenchmarkReporter* shown_ = nullptr; // Google Benchmark's own, which it keeps
    std::map<std::string, std::vector<Run>> runs_;
};

} // namespace qm::bench
