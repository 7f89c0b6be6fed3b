// Reading the identity manifest of a 2,048-proxy subscription and keeping the bindings whose
// proxies reach the core unchanged, against yaml-cpp loading the same text.
#include <QtCore/QString>

#include <yaml-cpp/yaml.h>

#include <stdexcept>
#include <string>

#include "common/yaml/yaml_json.h"
#include "gateway/gateway_crypto.h"
#include "selection/scheduler_identity.h"
#include "support/bench_main.h"

namespace {

constexpr int PROXIES = 2048;

// Zero-padded to 32 hexadecimal digits: 255 gives 30 zeros followed by ff, so different numbers
// give different ids of equal length.
std::string manifestBenchId(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toStdString(); }

// The subscription and the text hold the same characters, once as a QString for the manifest code
// and once as UTF-8 for yaml-cpp, so no conversion is timed.
struct ManifestInput {
    QString subscription;
    std::string text;
    Json config;
};

const ManifestInput& input() {
    static const ManifestInput made = [] {
        std::string body = "proxies:\n";
        Json bindings = Json::array();
        for (int i = 0; i < PROXIES; ++i) {
            // The binding below refers to its proxy by this name, so both must use the same
            // string.
            const std::string name = "n" + std::to_string(i);
            body += "  - name: " + name + "\n    type: trojan\n    server: n" + std::to_string(i) +
                    ".example.test\n    port: 443\n    password: \"secret\"\n    udp: true\n"
                    "    ws-opts: {path: /ws, headers: {Host: cdn.example.test}}\n    alpn: [h2, http/1.1]\n";
            Json binding{{"proxy", name}, {"node_id", manifestBenchId(i)}};
            // 2,048 bindings fill nearly all of the manifest's 131,072 bytes: few carry routes.
            if (i % 128 == 0) {
                // True for 16 of the 2,048 proxies. Node ids stop at 0x7ff, so the offset of
                // 0x10000 keeps route ids apart from them: proxy 128 gets 0x10080.
                binding["route_id"] = manifestBenchId(0x10000 + i);
            }
            bindings.push_back(std::move(binding));
        }
        // The digest below covers exactly the bytes that follow the manifest line, so the body
        // must not change after this point.
        const QString bodyText = QString::fromStdString(body);
        const Json manifest{{"v", 2},
                            {"registry_revision", 1},
                            {"observed_at", 1735689600},
                            {"content_sha256", GatewayCrypto::sha256Hex(bodyText.toUtf8()).toStdString()},
                            {"bindings", std::move(bindings)}};
        ManifestInput out;
        // Qt's default Base64 output has no line breaks, so the first newline ends the manifest
        // line. The check below relies on that to report the line's length.
        out.subscription = QString::fromLatin1(SchedulerIdentityManifest::PREFIX) +
                           QString::fromLatin1(QByteArray::fromStdString(manifest.dump()).toBase64()) + u'\n' + bodyText;
        out.text = out.subscription.toStdString();
        // The configuration the client applies holds the same proxies, read back as JSON.
        out.config = Json{{"proxies", yaml_json::fromYamlText(body)["proxies"]}};
        return out;
    }();
    return made;
}

void loadOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(YAML::Load(input().text));
    }
}

// One iteration covers both entry points, each given the whole subscription text.
void parseAndApply(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(SchedulerIdentityManifest::parse(input().subscription));
        benchmark::DoNotOptimize(SchedulerIdentityManifest::forAppliedConfig(input().subscription, input().config));
    }
}

BENCHMARK(loadOnly)->Name("manifest_2048/baseline");
BENCHMARK(parseAndApply)->Name("manifest_2048/parse_and_apply");

// Parsing is tested by itself first, so a manifest that cannot be read is reported apart from one
// whose bindings were dropped when matched with the configuration.
void checkEveryBindingIsKept() {
    if (!SchedulerIdentityManifest::parse(input().subscription)) {
        throw std::runtime_error("the manifest does not parse: line of " +
                                 std::to_string(input().subscription.indexOf(u'\n')) + " characters");
    }
    const auto manifest = SchedulerIdentityManifest::forAppliedConfig(input().subscription, input().config);
    if (!manifest || manifest->bindings.size() != PROXIES) {
        throw std::runtime_error("the manifest lost bindings");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(checkEveryBindingIsKept())
