// Endpoint lists from outside (signed replies, rescue texts, the stored copy) and the direct
// rules made of their hosts and addresses. Reading an endpoint fails only with its record error;
// every rule made has exactly its fields: "DOMAIN,<DNS name>,DIRECT" or
// "IP-CIDR,<IPv4>/32,DIRECT,no-resolve" / "IP-CIDR6,<IPv6>/128,DIRECT,no-resolve".
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QHostAddress>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/json_parse.h"
#include "common/record.h"
#include "fuzz_support.h"
#include "gateway/endpoint.h"
#include "gateway/endpoint_pool.h"

namespace {

bool isNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

void checkRule(const QString& rule) {
    const QStringList fields = rule.split(u',');
    if (fields.value(0) == QLatin1String("DOMAIN")) {
        FUZZ_CHECK(fields.size() == 3 && fields[2] == QLatin1String("DIRECT"), rule.toStdString());
        FUZZ_CHECK(fields[1].contains(u'.') && std::all_of(fields[1].cbegin(), fields[1].cend(), isNameCharacter),
                   rule.toStdString());
        return;
    }
    const bool six = fields.value(0) == QLatin1String("IP-CIDR6");
    FUZZ_CHECK(fields.size() == 4 && (six || fields[0] == QLatin1String("IP-CIDR")) &&
                   fields[2] == QLatin1String("DIRECT") && fields[3] == QLatin1String("no-resolve"),
               rule.toStdString());
    const QString suffix = six ? QStringLiteral("/128") : QStringLiteral("/32");
    FUZZ_CHECK(fields[1].endsWith(suffix), rule.toStdString());
    const QString address = fields[1].chopped(suffix.size());
    const QHostAddress parsed(address);
    FUZZ_CHECK(parsed.protocol() == (six ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol) &&
                   parsed.toString() == address,
               rule.toStdString());
}

void checkRules(const GatewayRuleSeeds& seeds) {
    const QStringList rules = EndpointPool::buildDirectRules(seeds);
    FUZZ_CHECK(rules.size() <= static_cast<qsizetype>(seeds.domains.size() + seeds.ips.size()), "more rules than seeds");
    for (const QString& rule : rules) {
        checkRule(rule);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::textOf(data, size);
    // The raw input cut into hosts and addresses.
    GatewayRuleSeeds cut;
    bool host = true;
    for (const std::string_view chunk : fuzz::chunksOf(bytes, 1)) {
        const QString text = QString::fromUtf8(chunk.data(), static_cast<qsizetype>(chunk.size()));
        (host ? cut.domains : cut.ips).insert(text);
        host = !host;
    }
    checkRules(cut);

    // The input as a list of endpoints, as the lists hold them.
    const Json value = parseJson(std::string(bytes));
    if (value.is_discarded() || !value.is_array()) {
        return 0;
    }
    GatewayRuleSeeds read;
    for (const Json& item : value) {
        try {
            const Endpoint endpoint = Endpoint::fromJson(item);
            read.domains.insert(endpoint.host);
            for (const QString& ip : endpoint.ips) {
                read.ips.insert(ip);
            }
        } catch (const RecordError&) {
            // An unreadable entry is left out of its list.
        }
    }
    checkRules(read);
    return 0;
}
