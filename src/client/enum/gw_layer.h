#pragma once

#include <string_view>

#include "common/enum_names.h"

// Where a network failure happened: in the name lookup, the TCP connection, the TLS session, the
// HTTP exchange, the reply's verification, the proxy core itself or the proxy path behind it.
// The declaration order decides ties between layers; reports and telemetry carry the name.
enum class GwLayer { none, dns, tcp, tls, http, verify, core, proxy };

template <>
struct EnumInfo<GwLayer> {
    static constexpr std::string_view typeName = "GwLayer";
    static constexpr EnumEntry<GwLayer> entries[] = {
        {GwLayer::none, "none"}, {GwLayer::dns, "dns"},       {GwLayer::tcp, "tcp"},   {GwLayer::tls, "tls"},
        {GwLayer::http, "http"}, {GwLayer::verify, "verify"}, {GwLayer::core, "core"}, {GwLayer::proxy, "proxy"},
    };
};
