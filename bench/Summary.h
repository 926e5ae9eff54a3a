// The summary table of a benchmark that runs each operation on the engine and as the raw
// statements doing the same work, at several table sizes: cost per operation, the ratio
// engine/raw, and how each cost grows from the smallest size to the largest.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace firma::bench {

// Collects the median (with repetitions) or the one run of every benchmark it reports.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(bool color);
    void ReportRuns(const std::vector<Run>& runs) override;
    double ns(const std::string& name) const;  // -1 when not run

private:
    std::map<std::string, double> m_ns;
    std::set<std::string> m_median;
};

struct SummaryRow {
    std::string name;  // the benchmarks are NAME/engine/ROWS and NAME/raw/ROWS
    bool flat;         // must not grow with the table
};

// The benchmark name of an operation on one side at one size.
std::string benchName(const std::string& op, const char* side, std::int64_t rows);

// Prints the table: per size engine, raw and ratio, then growth and the verdict against the
// targets (flat: at most 1.5x from the smallest to the largest size; within 2x of raw).
void printSummary(const SummaryReporter& rep, const std::vector<SummaryRow>& ops,
                  const std::vector<std::int64_t>& rows, const char* rawName);

}  // namespace firma::bench
