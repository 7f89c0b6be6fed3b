/*
 * Turns one gateway endpoint into JSON and back, and decides which texts count as addresses that
 * may be dialled. Reading goes through the record schema, whose field readers call anyText and
 * addressList here; fromJson then settles the pins, the missing names and an empty pin itself.
 * Address texts pass through dialableAddresses, which rests on isAddressLiteral, so a host name in
 * an address list is dropped instead of being looked up.
 */
#include "gateway/endpoint.h"

#include <QtCore/QRegularExpression>
#include <QtNetwork/QHostAddress>

#include <algorithm>

#include "gateway/gw_log.h"

namespace {

// The longest IPv6 text (with an IPv4 tail) has 45 characters.
constexpr qsizetype ADDRESS_LITERAL_MAX = 45;

constexpr auto SNI_KEY = "sni";
constexpr auto HOST_KEY = "host";
constexpr auto PINS_KEY = "tls_cert_sha256";
// Written only when set, so a stored endpoint reads back as it was sent.
constexpr const char* OPTIONAL_KEYS[] = {"pin", PINS_KEY, "valid_until"};

// A null value counts as absent, so a null "sni" takes the host just as a missing one does. An
// empty text counts as present and is left as it is.
bool hasKey(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && !it->is_null();
}

QStringList withoutEmptyOrRepeats(const QStringList& texts) {
    QStringList out;
    for (const QString& text : texts) {
        if (!text.isEmpty() && !out.contains(text)) {
            out << text;
        }
    }
    return out;
}

// Only a missing key means "no pins"; a present null is not a list and fails. One bad element
// fails the whole endpoint, since dropping it would quietly change which certificates are
// accepted.
QStringList readPins(const Json& map) {
    const auto it = map.find(PINS_KEY);
    if (it == map.end()) {
        return {};
    }
    static const QRegularExpression DIGEST(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!it->is_array()) {
        throw RecordError(INVALID_ENDPOINT_PINS);
    }
    QStringList pins;
    for (const Json& element : *it) {
        if (!element.is_string()) {
            throw RecordError(INVALID_ENDPOINT_PINS);
        }
        const QString pin = QString::fromStdString(element.get<std::string>());
        if (!DIGEST.match(pin).hasMatch()) {
            throw RecordError(INVALID_ENDPOINT_PINS);
        }
        pins << pin;
    }
    return pins;
}

}  // namespace

bool isAddressLiteral(const QString& text) {
    if (text.isEmpty() || text.size() > ADDRESS_LITERAL_MAX) {
        return false;
    }
    // QHostAddress trims spaces and takes scope ids; neither belongs in an address list.
    const bool addressCharacters = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'.' || c == u':' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
               (c >= u'A' && c <= u'F');
    });
    QHostAddress address;
    if (!addressCharacters || !address.setAddress(text)) {
        return false;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        // Only the four-part dotted decimal form, as it prints: "1.2.3" and "01.2.3.4" are refused.
        return address.toString() == text;
    }
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

QStringList dialableAddresses(const QStringList& texts, const char* origin, const GwLog* log) {
    QStringList out;
    for (const QString& text : texts) {
        if (isAddressLiteral(text)) {
            out << text;
        } else if (!text.isEmpty() && log) {
            (*log)(QStringLiteral("%1: dropped %2, not an IP address").arg(QLatin1String(origin), gwMaskHost(text)));
        }
    }
    return out;
}

// Invalid UTF-8 inside a dumped value is replaced, because the default handler would throw in the
// middle of reading.
QString endpoint_json::anyText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QStringList endpoint_json::addressList(const Json& value) {
    if (!value.is_array()) {
        record::fail("expected a list, got " + record::kindOf(value));
    }
    QStringList texts;
    for (const Json& element : value) {
        texts << anyText(element);
    }
    return withoutEmptyOrRepeats(dialableAddresses(texts, "endpoint ips", nullptr));
}

Endpoint Endpoint::fromJson(const Json& map) {
    Endpoint endpoint = record::fromJson<Endpoint>(map);
    endpoint.tlsCertSha256 = readPins(map);
    if (!hasKey(map, SNI_KEY)) {
        endpoint.sni = endpoint.host;
    }
    if (!hasKey(map, HOST_KEY)) {
        endpoint.host = endpoint.sni;
    }
    // An empty pin text counts as no pin, so toJson leaves the key out again.
    if (endpoint.pin && endpoint.pin->isEmpty()) {
        endpoint.pin.reset();
    }
    return endpoint;
}

Json Endpoint::toJson() const {
    Json map = record::toJson(*this);
    for (const char* key : OPTIONAL_KEYS) {
        // Indexing with map[key] adds a null for a key that is missing, and the erase takes it out
        // again, so missing, null and empty-list values all end the same way.
        if (const Json& value = map[key]; value.is_null() || (value.is_array() && value.empty())) {
            map.erase(key);
        }
    }
    return map;
}

Endpoint Endpoint::withIps(const QStringList& addresses) const {
    Endpoint copy = *this;
    copy.ips = withoutEmptyOrRepeats(addresses);
    return copy;
}
