#pragma once

// What both command programs measure and print, in the one format run.sh reads.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline long residentKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The first command apart (it pays the set-up), then the rest.
inline void printCommandReport(const std::vector<double> &samples, long rssAfter10,
                               long rssAfterLast)
{
    const std::vector<double> later(samples.begin() + 1, samples.end());
    std::printf("commands=%d\nfirst_ms=%.3f\nmedian_ms=%.3f\np90_ms=%.3f\n"
                "rss_after_10_kib=%ld\nrss_after_last_kib=%ld\n",
                int(samples.size()), samples.front(), percentile(later, 0.5),
                percentile(later, 0.9), rssAfter10, rssAfterLast);
}

} // namespace bench
