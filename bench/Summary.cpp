/*
 * Collects the time of each benchmark while the usual console table is printed, then sets the
 * engine beside the raw statements. ReportRuns stores nanoseconds per iteration under the
 * benchmark's name, and printSummary rebuilds the same names with benchName to look them up, so
 * both sides must keep to that one format. A name with no measurement is carried as -1 and shown
 * as a dash.
 */
#include "Summary.h"

#include <algorithm>
#include <cstdio>

namespace firma::bench {

namespace {

double nsPerUnit(benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kSecond: return 1e9;
    case benchmark::kMillisecond: return 1e6;
    case benchmark::kMicrosecond: return 1e3;
    default: return 1;
    }
}

// Picks the unit by size: 2500000 gives "2.50 ms", 12345 gives "12.3 us" and 9999 stays "9999 ns".
// A negative value means there was no measurement.
std::string cost(double ns) {
    char buf[32];
    if (ns < 0) {
        return "-";
    }
    if (ns >= 1e6) {
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e4) {
        std::snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    }
    return buf;
}

std::string factor(double a, double b) {
    // A missing side, or a zero divisor, gives a dash; 3000 against 2000 gives "1.50x".
    if (a < 0 || b <= 0) {
        return "-";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

}  // namespace

SummaryReporter::SummaryReporter(bool color)
    : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    // With repetitions the median stands for the operation; without, the one run.
    for (const auto& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        const std::string op = run.run_name.function_name;
        // The accumulated time is in seconds over all iterations: 0.5 s over 1000 iterations is
        // 500000 ns each. Once a median is stored, single runs no longer replace it.
        if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_median.count(op)) {
            m_ns[op] = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
        } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            // An aggregate's time is already per iteration but in the benchmark's own unit, so it
            // is scaled to nanoseconds.
            m_ns[op] = run.GetAdjustedRealTime() * nsPerUnit(run.time_unit);
            m_median.insert(op);
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

double SummaryReporter::ns(const std::string& name) const {
    auto it = m_ns.find(name);
    return it == m_ns.end() ? -1 : it->second;
}

std::string benchName(const std::string& op, const char* side, std::int64_t rows) {
    return op + "/" + side + "/" + std::to_string(rows);
}

void printSummary(const SummaryReporter& rep, const std::vector<SummaryRow>& ops,
                  const std::vector<std::int64_t>& rows, const char* rawName) {
    std::printf("\nSummary: cost per operation, engine and %s, and engine/raw\n", rawName);
    std::printf("%-9s", "operation");
    for (auto n : rows) {
        std::printf(" | %9lld: %10s %10s %7s", static_cast<long long>(n), "engine", "raw", "ratio");
    }
    std::printf(" | %8s %8s | %s\n", "growth", "raw", "targets");
    // Growth compares only the first and last sizes, so the list must not be empty and should run
    // from small to large.
    const std::int64_t small = rows.front(), big = rows.back();
    for (const auto& op : ops) {
        std::printf("%-9s", op.name.c_str());
        double worstRatio = 0;
        for (auto n : rows) {
            const double e = rep.ns(benchName(op.name, "engine", n));
            const double r = rep.ns(benchName(op.name, "raw", n));
            // Only sizes where both sides were measured count towards the worst ratio.
            if (e > 0 && r > 0) {
                worstRatio = std::max(worstRatio, e / r);
            }
            // The blank field and two spaces take the place of the size and colon in the heading,
            // which keeps the columns aligned.
            std::printf(" | %9s  %10s %10s %7s", "", cost(e).c_str(), cost(r).c_str(),
                        factor(e, r).c_str());
        }
        const double eSmall = rep.ns(benchName(op.name, "engine", small));
        const double eBig = rep.ns(benchName(op.name, "engine", big));
        const double rSmall = rep.ns(benchName(op.name, "raw", small));
        const double rBig = rep.ns(benchName(op.name, "raw", big));
        std::string verdict = "may grow";
        if (eSmall < 0 || eBig < 0) {
            verdict = "not run";
        } else if (op.flat) {
            // From 80 us to 110 us is 1.375 and passes as flat; from 80 us to 130 us is 1.625 and
            // counts as growing.
            const bool flat = eSmall > 0 && eBig > 0 && eBig / eSmall <= 1.5;
            const bool close = worstRatio > 0 && worstRatio <= 2.0;
            verdict = std::string(flat ? "flat ok" : "GROWS") + ", " +
                      (close ? "within 2x ok" : "OVER 2x");
        }
        std::printf(" | %8s %8s | %s\n", factor(eBig, eSmall).c_str(), factor(rBig, rSmall).c_str(),
                    verdict.c_str());
    }
    std::printf("growth = engine cost at %lld rows / at %lld rows (raw: the same for %s)\n",
                static_cast<long long>(big), static_cast<long long>(small), rawName);
}

}  // namespace firma::bench
