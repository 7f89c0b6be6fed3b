// The rescue paths' JSON from outside the gateway: the emergency manifest and the fallback
// configuration. Neither parser may fail; what the manifest keeps must obey its own rules, and
// a configuration must read back from its stored form unchanged.
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

#include "common/json_parse.h"
#include "fuzz_support.h"
#include "gateway/fallback_config.h"
#include "gateway/oss_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto manifest = OssManifest::tryParse(text)) {
        for (const QString& gateway : manifest->gateways) {
            FUZZ_CHECK(!gateway.isEmpty() && gateway == gateway.trimmed(), gateway.toStdString());
        }
        for (auto it = manifest->gatewayIps.begin(); it != manifest->gatewayIps.end(); ++it) {
            FUZZ_CHECK(it.key().contains(u'.') && !it.key().contains(u'/') && !it.key().contains(u' '), it.key().toStdString());
            FUZZ_CHECK(!it.value().isEmpty(), it.key().toStdString());
            for (const QString& ip : it.value()) {
                FUZZ_CHECK(OssManifest::isIpLiteral(ip), ip.toStdString());
            }
        }
    }
    const Json value = parseJson(text.toStdString());
    if (!value.is_discarded()) {
        if (const auto config = FallbackConfig::tryParseRemote(value)) {
            FUZZ_CHECK(config->usable(), config->toJson().dump());
            FUZZ_CHECK(FallbackConfig::fromJson(config->toJson()) == config, config->toJson().dump());
        }
    }
    return 0;
}
