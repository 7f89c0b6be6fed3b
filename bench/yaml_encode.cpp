// Writing a large core configuration (10,000 proxies, 30,000 rules) with the client's YAML
// writer, against yaml-cpp's emitter over the same tree built beforehand.
#include <yaml-cpp/yaml.h>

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

const Json& config() {
    static const Json value = bigConfig();
    return value;
}

void yamlCppEmitter(benchmark::State& state) {
    const YAML::Node node = toNode(config());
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

BENCHMARK(yamlCppEmitter)->Name("yaml_encode/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(clientWriter)->Name("yaml_encode/client_writer")->Unit(benchmark::kMillisecond);

}  // namespace

VEMRA_BENCH_MAIN()
