/*
 * Turns parsed JSON into the values that describe listeners, replies, deliveries and rules. The
 * readers nest: a rule is built from the certificate, reply and delivery readers, and a reply from
 * the body and header readers, so a mistake in an inner object throws out of the whole read. Keys
 * that no reader looks up are ignored. Nothing is kept between calls; the name tables are
 * constant.
 */
#include "support/test_backend/run_configuration.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace test_backend {

namespace {

// Looks the JSON text up in a table by exact, case-sensitive comparison. N is deduced from the
// array, so a table can grow without a count to keep in step; `what` serves the error message
// only.
template <typename E, std::size_t N>
E named(const std::pair<const char*, E> (&names)[N], const Json& j, const char* what) {
    const auto text = j.get<std::string>();
    const auto* found = std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return text == n.first; });
    if (found == std::end(names)) {
        throw std::invalid_argument(std::string("test back end: unknown ") + what + " \"" + text + "\"");
    }
    return found->second;
}

const std::pair<const char*, Admission> ADMISSION_NAMES[] = {{"serve", Admission::serve},
                                                        {"refuse", Admission::refuse},
                                                        {"hang", Admission::hang},
                                                        {"close", Admission::close},
                                                        {"holdHandshake", Admission::holdHandshake}};
// These spellings are part of the configuration format: renaming one breaks the run configurations
// that use it.
const std::pair<const char*, CertificateChoice::Kind> CERTIFICATE_KINDS[] = {{"leaf", CertificateChoice::Kind::leaf},
                                                                             {"leafForName", CertificateChoice::Kind::leafForName},
                                                                             {"expiredLeaf", CertificateChoice::Kind::expiredLeaf},
                                                                             {"selfSigned", CertificateChoice::Kind::selfSigned}};

QString text(const Json& j) { return QString::fromStdString(j.get<std::string>()); }

// "kind" is required and at() throws without it; "name" may be left out and then stays empty.
CertificateChoice certificateFromJson(const Json& j) {
    return {named(CERTIFICATE_KINDS, j.at("kind"), "certificate kind"), QString::fromStdString(j.value("name", std::string()))};
}

}  // namespace

Headers headersFromJson(const Json& j) {
    Headers headers;
    if (j.is_array()) {
        for (const auto& pair : j) {
            headers.append({QByteArray::fromStdString(pair.at(0).get<std::string>()), QByteArray::fromStdString(pair.at(1).get<std::string>())});
        }
    } else {
        for (const auto& [name, value] : j.items()) {
            headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>())});
        }
    }
    return headers;
}

// Builds the second key from the first, so "raw" also looks for "rawBase64". The plain key wins
// when both are present.
QByteArray bodyFromJson(const Json& entry, const char* key) {
    if (entry.contains(key)) {
        return QByteArray::fromStdString(entry[key].get<std::string>());
    }
    const std::string base64 = std::string(key) + "Base64";
    if (entry.contains(base64)) {
        return QByteArray::fromBase64(QByteArray::fromStdString(entry[base64].get<std::string>()));
    }
    return {};
}

TestBackend::Listener listenerFromJson(const Json& j) {
    TestBackend::Listener listener;
    if (j.contains("addresses")) {
        // A given list replaces the addresses a Listener starts with instead of adding to them. An
        // empty array therefore leaves none, which the server's listen() rejects.
        listener.addresses.clear();
        for (const auto& address : j["addresses"]) {
            listener.addresses.append(text(address));
        }
    }
    listener.tls = j.value("tls", true);
    listener.port = j.value("port", quint16(0));
    return listener;
}

Reply replyFromJson(const Json& j) {
    Reply reply;
    // The first shape found wins, in the order raw, generated, chunks, status. With {"raw": "x",
    // "status": 500} the status is ignored and just "x" is sent.
    if (j.contains("raw") || j.contains("rawBase64")) {
        reply = Reply::raw(bodyFromJson(j, "raw"));
    } else if (j.contains("generated")) {
        reply = Reply::generated(j["generated"].get<qint64>());
    } else if (j.contains("chunks")) {
        QList<QByteArray> chunks;
        for (const auto& chunk : j["chunks"]) {
            chunks.append(QByteArray::fromStdString(chunk.get<std::string>()));
        }
        reply = Reply::chunked(j.value("status", 200), chunks, headersFromJson(j.value("headers", Json::object())));
    } else {
        reply = Reply::status(j.value("status", 200), bodyFromJson(j), headersFromJson(j.value("headers", Json::object())));
    }
    // Set last because each branch above replaces the whole reply, delay included.
    reply.delay = std::chrono::milliseconds(j.value("delayMs", 0));
    return reply;
}

Delivery deliveryFromJson(const Json& j) {
    Delivery delivery;
    delivery.delay = std::chrono::milliseconds(j.value("delayMs", 0));
    // The limits stay unset when absent, which differs from 0: "cutAfter": 0 closes before the
    // first byte of the reply, while no "cutAfter" sends it whole.
    if (j.contains("stallAfter")) {
        delivery.stallAfter = j["stallAfter"].get<qint64>();
    }
    if (j.contains("cutAfter")) {
        delivery.cutAfter = j["cutAfter"].get<qint64>();
    }
    delivery.keepOpen = j.value("keepOpen", false);
    delivery.hang = j.value("hang", false);
    delivery.skipBody = j.value("skipBody", false);
    return delivery;
}

Rule ruleFromJson(const Json& j) {
    Rule rule;
    // Without "match" this is an empty object, so no field gets set and the rule applies to any
    // connection or request.
    const Json match = j.value("match", Json::object());
    if (match.contains("address")) {
        rule.match.address = text(match["address"]);
    }
    if (match.contains("port")) {
        rule.match.port = match["port"].get<quint16>();
    }
    if (match.contains("serverName")) {
        rule.match.serverName = text(match["serverName"]);
    }
    if (match.contains("path")) {
        rule.match.path = QByteArray::fromStdString(match["path"].get<std::string>());
    }
    if (match.contains("ordinal")) {
        rule.match.ordinal = match["ordinal"].get<int>();
    }
    rule.once = j.value("once", false);
    if (j.contains("admission")) {
        rule.admission = named(ADMISSION_NAMES, j["admission"], "admission");
    }
    if (j.contains("certificate")) {
        rule.certificate = certificateFromJson(j["certificate"]);
    }
    if (j.contains("reply")) {
        rule.reply = replyFromJson(j["reply"]);
    }
    // Independent of "reply": a rule with a delivery alone keeps the route's answer and changes
    // just how it is sent.
    if (j.contains("delivery")) {
        rule.delivery = deliveryFromJson(j["delivery"]);
    }
    return rule;
}

// Here the conditions and the choice share one flat object: "serverName" is what the client asks
// for, "name" is what the certificate is made for. `once` keeps its default, so the rule goes on
// applying.
Rule certificateRuleFromJson(const Json& j) {
    Rule rule;
    if (j.contains("address")) {
        rule.match.address = text(j["address"]);
    }
    if (j.contains("serverName")) {
        rule.match.serverName = text(j["serverName"]);
    }
    rule.certificate = certificateFromJson(j);
    return rule;
}

}  // namespace test_backend
