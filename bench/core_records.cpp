// Cost of the record codec on the core's largest texts, against bare nlohmann::json (the sorted
// map, whose parse is not quadratic in the keys of an object) on the same texts:
// - a getProxies reply of about 5 MB read as an ActionResult, against parsing it;
// - a core configuration of 2,000 groups and 30,000 rules read and written, against parsing and
//   dumping the same text;
// - sorting 50 groups of 2,000 nodes by delay, against the least code that sorts the same groups
//   by the same keys.
#include <QtCore/QSet>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/group_computations.h"
#include "models/clash_config.h"
#include "models/core_protocol.h"
#include "support/bench_main.h"

namespace {

// The size of a getProxies reply of a large subscription.
constexpr std::size_t PROXIES_REPLY_BYTES = 5 * 1024 * 1024;
constexpr int CONFIG_GROUPS = 2000;
constexpr int CONFIG_RULES = 30000;
constexpr int SORT_GROUPS = 50;
constexpr int SORT_NODES = 2000;
const QString TEST_URL = QStringLiteral("https://probe.test/generate_204");

std::string nodeName(int i) { return "node-" + std::to_string(i); }

// A reply shaped like the core's: every node with its delay history, then the groups.
const std::string& proxiesReplyText() {
    static const std::string text = [] {
        Json proxies = Json::object();
        Json all = Json::array();
        for (int i = 0; proxies.dump().size() < PROXIES_REPLY_BYTES; i += 500) {
            for (int k = i; k < i + 500; ++k) {
                proxies[nodeName(k)] = Json{{"name", nodeName(k)},
                                            {"type", "Shadowsocks"},
                                            {"udp", true},
                                            {"alive", k % 7 != 0},
                                            {"history", Json::array({Json{{"time", "2025-03-04T05:06:07.089Z"}, {"delay", k % 900}}})},
                                            {"extra", Json::object()},
                                            {"id", "3f1c2a9e-" + std::to_string(k)},
                                            {"tfo", false},
                                            {"mptcp", false},
                                            {"interface", ""}};
                all.push_back(nodeName(k));
            }
        }
        const Json reply{{"method", "getProxies"}, {"id", "getProxies#1"}, {"data", Json{{"proxies", proxies}, {"all", all}}}};
        return reply.dump();
    }();
    return text;
}

const std::string& configText() {
    static const std::string text = [] {
        ClashConfig config;
        for (int g = 0; g < CONFIG_GROUPS; ++g) {
            ProxyGroup group{.name = QStringLiteral("group-%1").arg(g), .type = g % 2 ? GroupType::URLTest : GroupType::Selector};
            group.proxies = std::vector<QString>{QStringLiteral("node-%1").arg(g), QStringLiteral("node-%1").arg(g + 1), QStringLiteral("DIRECT")};
            group.url = TEST_URL;
            group.interval = 300;
            config.proxyGroups.push_back(std::move(group));
        }
        for (int r = 0; r < CONFIG_RULES; ++r) {
            config.rule.push_back(QStringLiteral("DOMAIN-SUFFIX,site-%1.example,group-%2").arg(r).arg(r % CONFIG_GROUPS));
        }
        return record::toJson(config).dump();
    }();
    return text;
}

void actionResultBaseline(benchmark::State& state) {
    const auto& text = proxiesReplyText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void actionResultDecode(benchmark::State& state) {
    const auto& text = proxiesReplyText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(record::fromJsonText<ActionResult>(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void configReadBaseline(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(configText()));
    }
}

void configRead(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(record::fromJsonText<ClashConfig>(configText()));
    }
}

void configWriteBaseline(benchmark::State& state) {
    const auto parsed = nlohmann::json::parse(configText());
    for (auto _ : state) {
        benchmark::DoNotOptimize(parsed.dump());
    }
}

void configWrite(benchmark::State& state) {
    const auto config = record::fromJsonText<ClashConfig>(configText());
    for (auto _ : state) {
        benchmark::DoNotOptimize(record::toJson(config).dump());
    }
}

// 50 Selector groups of 2,000 nodes each, every node with a delay (some failed, some untested).
struct SortInput {
    std::vector<Group> groups;
    DelayMap delays;
};

const SortInput& sortInput() {
    static const SortInput input = [] {
        SortInput out;
        OrderedMap<QString, std::optional<qint64>> byName;
        for (int n = 0; n < SORT_NODES * SORT_GROUPS; ++n) {
            const qint64 delay = (n * 7919) % 1500 - 100;  // a spread with failures (negative) and zeros
            byName.insert_or_assign(QStringLiteral("node-%1").arg(n), delay);
        }
        out.delays.insert_or_assign(TEST_URL, byName);
        for (int g = 0; g < SORT_GROUPS; ++g) {
            Group group{.type = GroupType::Selector, .name = QStringLiteral("group-%1").arg(g)};
            for (int n = g * SORT_NODES; n < (g + 1) * SORT_NODES; ++n) {
                group.all.push_back(Proxy{QStringLiteral("node-%1").arg(n), QStringLiteral("Shadowsocks")});
            }
            out.groups.push_back(std::move(group));
        }
        return out;
    }();
    return input;
}

// Measured first, then untested, then failed; by delay within each.
int delayClass(qint64 delay) { return delay > 0 ? 0 : delay == 0 ? 1 : 2; }

// What any sort by delay has to do: copy the groups, tell each member from a group and find its
// delay by name under the test URL, sort stably by the key, and put the members in that order.
std::vector<Group> plainSort(const SortInput& input, const QSet<QString>& groupNames) {
    auto groups = input.groups;
    const auto& delays = input.delays.find(TEST_URL)->second;
    for (auto& group : groups) {
        std::vector<std::pair<std::pair<int, qint64>, std::size_t>> keyed;
        keyed.reserve(group.all.size());
        for (std::size_t i = 0; i < group.all.size(); ++i) {
            benchmark::DoNotOptimize(groupNames.contains(group.all[i].name));
            const auto found = delays.find(group.all[i].name);
            const qint64 delay = found != delays.end() ? found->second.value_or(0) : 0;
            keyed.push_back({{delayClass(delay), delay}, i});
        }
        std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Proxy> sorted;
        sorted.reserve(group.all.size());
        for (const auto& [key, position] : keyed) {
            sorted.push_back(std::move(group.all[position]));
        }
        group.all = std::move(sorted);
    }
    return groups;
}

QSet<QString> groupNames(const SortInput& input) {
    QSet<QString> names;
    for (const auto& group : input.groups) {
        names.insert(group.name);
    }
    return names;
}

void sortBaseline(benchmark::State& state) {
    const auto& input = sortInput();
    const QSet<QString> names = groupNames(input);
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainSort(input, names));
    }
}

// Both sorts must put the members in the same order, or the ratio compares nothing.
void requireSameOrder() {
    const auto& input = sortInput();
    if (plainSort(input, groupNames(input)) != computeSort(TEST_URL, input.delays, input.groups, {}, ProxiesSortType::delay)) {
        std::fputs("sort: the baseline's order differs from computeSort's\n", stderr);
        std::exit(1);
    }
}

void sortByDelay(benchmark::State& state) {
    const auto& input = sortInput();
    for (auto _ : state) {
        benchmark::DoNotOptimize(computeSort(TEST_URL, input.delays, input.groups, {}, ProxiesSortType::delay));
    }
}

BENCHMARK(actionResultBaseline)->Name("action_result/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(actionResultDecode)->Name("action_result/decode_get_proxies")->Unit(benchmark::kMillisecond);
BENCHMARK(configReadBaseline)->Name("config_read/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(configRead)->Name("config_read/clash_config")->Unit(benchmark::kMillisecond);
BENCHMARK(configWriteBaseline)->Name("config_write/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(configWrite)->Name("config_write/clash_config")->Unit(benchmark::kMillisecond);
BENCHMARK(sortBaseline)->Name("sort/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(sortByDelay)->Name("sort/compute_sort_by_delay")->Unit(benchmark::kMillisecond);

}  // namespace

VEMRA_BENCH_MAIN(requireSameOrder())
