// The proxies list's arithmetic for 200 groups of 50 proxies, all unfolded: building the items
// and header offsets against summing the same extents into a vector, and the pinned header for
// 10,000 scroll offsets against std::upper_bound over the same offsets.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "pages/proxies/list_layout.h"
#include "support/bench_main.h"

namespace {

constexpr int GROUPS = 200;
constexpr int PROXIES = 50;
constexpr int COLUMNS = 3;
constexpr int SCROLLS = 10000;
constexpr double HEADER = 66;
constexpr double ROW = 92;

const std::vector<proxies_list::GroupShape>& shapes() {
    static const std::vector<proxies_list::GroupShape> built(GROUPS, proxies_list::GroupShape{PROXIES, true});
    return built;
}

// The same extents, summed into one vector with no items kept.
void sumExtents(benchmark::State& state) {
    std::vector<double> sums;
    for (auto _ : state) {
        sums.clear();
        double y = 0;
        for (const auto& g : shapes()) {
            sums.push_back(y);
            y += HEADER + proxies_list::SPACER;
            for (int first = 0; first < g.proxyCount; first += COLUMNS) {
                y += ROW + proxies_list::SPACER;
            }
        }
        sums.push_back(y);
        benchmark::DoNotOptimize(sums.data());
    }
}

void buildItems(benchmark::State& state) {
    for (auto _ : state) {
        const proxies_list::Layout layout = proxies_list::buildLayout(shapes(), COLUMNS, HEADER, ROW);
        benchmark::DoNotOptimize(layout.items.data());
    }
}

const std::vector<double>& offsets() {
    static const std::vector<double> built = proxies_list::buildLayout(shapes(), COLUMNS, HEADER, ROW).headerOffsets;
    return built;
}

std::vector<double> scrolls() {
    std::vector<double> out;
    const double total = offsets().back() + 2000;
    for (int i = 0; i < SCROLLS; ++i) {
        out.push_back(total * i / SCROLLS);
    }
    return out;
}

// Both sides take the offsets once: each call of offsets() checks its static's guard.
void upperBound(benchmark::State& state) {
    const std::vector<double> at = scrolls();
    const std::vector<double>& headers = offsets();
    for (auto _ : state) {
        qsizetype sum = 0;
        for (const double s : at) {
            sum += std::upper_bound(headers.begin(), headers.end(), s) - headers.begin();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void pinned(benchmark::State& state) {
    const std::vector<double> at = scrolls();
    const std::vector<double>& headers = offsets();
    for (auto _ : state) {
        double sum = 0;
        for (const double s : at) {
            const proxies_list::Pinned p = proxies_list::pinnedHeader(headers, s, HEADER);
            sum += static_cast<double>(p.index) + p.push;
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(sumExtents)->Name("proxies_list_build/baseline");
BENCHMARK(buildItems)->Name("proxies_list_build/items");
BENCHMARK(upperBound)->Name("proxies_list_pinned/baseline");
BENCHMARK(pinned)->Name("proxies_list_pinned/pinned");

// Every group's offsets and the items of 17 rows each.
void checkLayout() {
    const proxies_list::Layout layout = proxies_list::buildLayout(shapes(), COLUMNS, HEADER, ROW);
    if (layout.headerOffsets.size() != GROUPS || layout.items.size() != GROUPS * (2 + 2 * 17)) {
        throw std::runtime_error("the layout lost items");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(checkLayout())
