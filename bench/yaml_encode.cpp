// Writing a large core configuration (10,000 proxies, 30,000 rules) with the client's YAML
// writer, against a JSON dump of the same tree (the plainest writer of the same content), and
// yaml-cpp's emitter over the same tree built beforehand for comparison. Before timing, the two
// YAML texts are read back with yaml-cpp and must hold the same content.
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/yaml.h"
#include "support/bench_main.h"
#include "support/big_subscription.h"

namespace {

// Sizes of a big subscription.
constexpr int PROXIES = 10'000;
constexpr int RULES = 30'000;

Json bigConfig() {
    const Json proxies = benchProxies(PROXIES, "节点 ");
    Json rules = Json::array();
    for (int i = 0; i < RULES; ++i) {
        rules.push_back("DOMAIN-SUFFIX,site" + std::to_string(i) + ".test,PROXY");
    }
    return Json{{"mixed-port", 7890},
                {"mode", "rule"},
                {"dns", {{"enable", true}, {"nameserver", {"223.5.5.5", "119.29.29.29"}}}},
                {"proxies", proxies},
                {"proxy-groups", Json::array({Json{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"DIRECT"}}}})},
                {"rules", rules}};
}

YAML::Node toNode(const Json& value) {
    if (value.is_object()) {
        YAML::Node node(YAML::NodeType::Map);
        for (const auto& [key, child] : value.items()) {
            node[key] = toNode(child);
        }
        return node;
    }
    if (value.is_array()) {
        YAML::Node node(YAML::NodeType::Sequence);
        for (const auto& child : value) {
            node.push_back(toNode(child));
        }
        return node;
    }
    if (value.is_string()) {
        return YAML::Node(value.get<std::string>());
    }
    return YAML::Node(value.dump());
}

// Content equality of two read-back documents: the same scalars, lists in order, maps by key.
bool sameContent(const YAML::Node& a, const YAML::Node& b) {
    if (a.Type() != b.Type()) {
        return false;
    }
    switch (a.Type()) {
        case YAML::NodeType::Scalar:
            return a.Scalar() == b.Scalar();
        case YAML::NodeType::Sequence:
            if (a.size() != b.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!sameContent(a[i], b[i])) {
                    return false;
                }
            }
            return true;
        case YAML::NodeType::Map:
            if (a.size() != b.size()) {
                return false;
            }
            for (const auto& entry : a) {
                const YAML::Node other = b[entry.first.Scalar()];
                if (!other || !sameContent(entry.second, other)) {
                    return false;
                }
            }
            return true;
        default:
            return true;
    }
}

const Json& config() {
    static const Json value = bigConfig();
    return value;
}

const YAML::Node& emitterTree() {
    static const YAML::Node node = toNode(config());
    return node;
}

// A figure over two different texts would compare nothing: stop before timing.
void requireSameContent() {
    YAML::Emitter out;
    out << emitterTree();
    const YAML::Node ours = YAML::Load(Yaml::encode(config()));
    const YAML::Node theirs = YAML::Load(out.c_str());
    if (!sameContent(ours, theirs)) {
        std::fputs("yaml_encode: the two writers' texts differ in content\n", stderr);
        std::exit(1);
    }
}

void jsonDump(benchmark::State& state) {
    std::string text;
    for (auto _ : state) {
        text = config().dump();
        benchmark::DoNotOptimize(text.data());
    }
}

void yamlCppEmitter(benchmark::State& state) {
    const YAML::Node& node = emitterTree();
    for (auto _ : state) {
        YAML::Emitter out;
        out << node;
        benchmark::DoNotOptimize(out.c_str());
    }
}

void clientWriter(benchmark::State& state) {
    for (auto _ : state) {
        auto text = Yaml::encode(config());
        benchmark::DoNotOptimize(text.data());
    }
}

BENCHMARK(jsonDump)->Name("yaml_encode/baseline_json_dump")->Unit(benchmark::kMillisecond);
BENCHMARK(clientWriter)->Name("yaml_encode/client_writer")->Unit(benchmark::kMillisecond);
BENCHMARK(yamlCppEmitter)->Name("yaml_encode/yaml_cpp_emitter")->Unit(benchmark::kMillisecond);

}  // namespace

VEMRA_BENCH_MAIN(requireSameContent())
