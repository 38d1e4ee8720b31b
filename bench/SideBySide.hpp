#pragma once
// Side-by-side timing for comparisons with a floor or a peer on a busy machine: the contenders
// run in turns, one after the other in every round (the order rotating from round to round),
// so that load from elsewhere falls on all of them alike. Prints min and median per contender
// and their ratios to the first one (the floor or the peer), or to the one each names; then the
// min and median of the ratios taken round by round.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vantora::bench {

struct Contender {
    std::string name;
    // Timed.
    std::function<void()> run;
    // Untimed, before each run (fresh inputs, removing earlier output, dropping caches ...).
    std::function<void()> prepare = {};
    // The contender whose figures this one's ratios are taken against (by default the first).
    std::size_t against = 0;
};

struct Figures {
    double min = 0;
    double median = 0;
};

inline Figures summarize(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return {times.front(), n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2};
}

// The load average of the last 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string currentLoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Runs `rounds` rounds; returns the figures (milliseconds) in the order of `contenders`.
inline std::vector<Figures> sideBySide(const std::string& title, int rounds, const std::vector<Contender>& contenders) {
    std::vector<std::vector<double>> times(contenders.size());
    const std::string loadBefore = currentLoadAverage();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t index = (k + static_cast<std::size_t>(round)) % contenders.size();
            const Contender& contender = contenders[index];
            if (contender.prepare) contender.prepare();
            const auto start = std::chrono::steady_clock::now();
            contender.run();
            const auto stop = std::chrono::steady_clock::now();
            times[index].push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        }
    }
    std::vector<Figures> figures;
    for (auto& list : times) figures.push_back(summarize(list));
    std::printf("\n%s (%d interleaved rounds; load average %s before, %s after)\n", title.c_str(), rounds,
                loadBefore.c_str(), currentLoadAverage().c_str());
    std::printf("  %-48s %10s %10s %9s %9s\n", "", "min ms", "median ms", "min ×", "median ×");
    for (std::size_t k = 0; k < contenders.size(); ++k) {
        std::printf("  %-48s %10.2f %10.2f %9.2f %9.2f\n", contenders[k].name.c_str(), figures[k].min, figures[k].median,
                    figures[k].min / figures[contenders[k].against].min,
                    figures[k].median / figures[contenders[k].against].median);
    }
    // Each round's own ratio (the contenders of one round met the same load): its min and median.
    std::printf("  %-48s %10s %10s\n", "per-round ratio to its floor", "min ×", "median ×");
    for (std::size_t k = 0; k < contenders.size(); ++k) {
        const std::size_t against = contenders[k].against;
        if (against == k) continue;
        std::vector<double> ratios;
        for (std::size_t r = 0; r < times[k].size(); ++r) ratios.push_back(times[k][r] / times[against][r]);
        const Figures each = summarize(ratios);
        std::printf("  %-48s %10.2f %10.2f\n", contenders[k].name.c_str(), each.min, each.median);
    }
    std::fflush(stdout);
    return figures;
}

} // namespace vantora::bench
