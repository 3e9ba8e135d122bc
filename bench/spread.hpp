#pragma once
// Medians of interleaved measurements with the spread they leave, and the
// rule for how many rounds a comparison takes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace gs::bench {

inline double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median of `values` with a 95 % confidence interval for it, from the
// order statistics alone (no assumption on the distribution).
struct MedianSpread {
    double median = 0;
    double low = 0;
    double high = 0;
    [[nodiscard]] double half_width() const { return (high - low) / 2; }
};

inline MedianSpread median_spread(std::vector<double> values) {
    MedianSpread out;
    if (values.empty()) {
        return out;
    }
    std::sort(values.begin(), values.end());
    const double n = static_cast<double>(values.size());
    const double reach = 1.96 * std::sqrt(n) / 2;
    const auto rank = [&](double at) {
        return static_cast<std::size_t>(std::clamp(at, 0.0, n - 1));
    };
    out.median = median(values);
    out.low = values[rank(std::floor(n / 2 - reach))];
    out.high = values[rank(std::ceil(n / 2 + reach) - 1)];
    return out;
}

// How many interleaved rounds a comparison takes: at least `least`, then more
// until the spread of every ratio (the half width of its median's interval)
// is below the ratio's distance from 1, or below `close` (the ratio is known
// to that much, however near 1 it is), at most `most`.
struct Rounds {
    int least = 10;
    int most = 40;
    double close = 0.05;
};

inline bool resolved(const MedianSpread& ratio, double close) {
    return ratio.half_width() < std::max(std::abs(ratio.median - 1), close);
}

}  // namespace gs::bench
