// The pool's rescue import: encrypted endpoint lists from the rescue sources or pasted by the user.
#include <QtCore/QStringDecoder>

#include <exception>

#include "common/json_parse.h"
#include "gateway/antiblock_transport.h"
#include "gateway/endpoint_pool.h"
#include "gateway/gateway_crypto.h"
#include "gateway/gateway_signer.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"
#include "system/deployment.h"

namespace {

// Authenticated with the blob, so a blob made for another purpose does not open.
constexpr auto RESCUE_BLOB_AAD = "rescue";
// The version a blob without one is listed under.
constexpr auto RESCUE_BLOB_VERSION = "rescue";

QByteArray rescueBase64(const QByteArray& text) {
    // The abort flag makes decoding strict: a stray character anywhere fails the text instead of
    // being skipped, so the caller trims the ends first.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw std::invalid_argument("not Base64");
    }
    return *std::move(decoded);
}

QString rescueUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so it must come before hasError(); with
    // auto here nothing would be decoded yet.
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw std::invalid_argument("not UTF-8");
    }
    return text;
}

Json rescueJsonObject(const QByteArray& bytes) {
    Json value = parseJson(rescueUtf8(bytes).toStdString());
    if (!value.is_object()) {
        throw std::invalid_argument("not a JSON object");
    }
    return value;
}

// A member's text; a missing member fails the opening.
QString rescueMember(const Json& map, const char* key) {
    const auto found = map.find(key);
    // A JSON null counts as missing. The exception ends in importEncrypted's catch, so the user of
    // the import sees just false.
    if (found == map.end() || found->is_null()) {
        throw std::invalid_argument(key);
    }
    return endpoint_json::anyText(*found);
}

}  // namespace

QStringList EndpointPool::rescueSources(const QString& text) {
    QStringList sources;
    // Order is kept and duplicates stay: " a, ,b," gives "a" and "b", and "a,a" would be tried
    // twice.
    for (const QString& entry : text.split(u',')) {
        const QString source = entry.trimmed();
        if (!source.isEmpty()) {
            sources << source;
        }
    }
    return sources;
}

QCoro::Task<bool> EndpointPool::importEncrypted(QString text, GwContext context) {
    context.ensureActive();
    // Held weakly so that, after a suspension, the coroutine can tell whether its members still
    // exist.
    const std::weak_ptr<int> alive = _alive;
    int first = 0;
    while (first < text.size() && text.at(first).isSpace()) {
        ++first;
    }
    // "{" is outside the Base64 alphabet, so this one character separates the two forms.
    if (first < text.size() && text.at(first) == u'{') {
        const std::weak_ptr<GatewayRequestBudget> budget = context.budget();
        // lock() gives null both for a budget that is gone and for one that never was; this flag
        // tells them apart. Without a budget the import stays current, with one it stops being so
        // once the budget is closed or destroyed.
        const bool bounded = bool(context.budget());
        std::function<bool()> isCurrent = [budget, bounded] {
            const auto held = budget.lock();
            return !bounded || (held && !held->isClosed());
        };
        auto importing = importSignedManifest(std::move(text), std::move(isCurrent));
        co_return co_await std::move(importing);
    }
    try {
        // Two layers of JSON: the outer one carries ct, iv and tag, the text they open to carries
        // endpoints and list_version.
        const Json outer = rescueJsonObject(rescueBase64(text.trimmed().toLatin1()));
        AppSecret secret(_deployment.appSigningKey);
        const GwKey appKey = secret.bytes();
        if (!appKey) {
            co_return false;
        }
        const QByteArray key = GatewayCrypto::hkdf(*appKey);
        auto opening = GatewayCrypto::openSubscription(QString::fromLatin1(RESCUE_BLOB_AAD), key, rescueMember(outer, "ct"),
                                                      rescueMember(outer, "iv"), rescueMember(outer, "tag"));
        const QString plain = co_await std::move(opening);
        // The pool may have gone while the blob was being opened; updateFrom would then write to
        // destroyed members.
        if (alive.expired()) {
            co_return false;
        }
        const Json inner = rescueJsonObject(plain.toUtf8());
        const auto endpoints = inner.find("endpoints");
        const auto version = inner.find("list_version");
        // Missing or non-object endpoints become an empty map, which leaves the lists unchanged
        // yet still reaches the true below, so autoRescue stops at that source.
        updateFrom(endpoints != inner.end() && endpoints->is_object() ? *endpoints : Json::object(),
                   version != inner.end() && !version->is_null() ? endpoint_json::anyText(*version)
                                                                 : QString::fromLatin1(RESCUE_BLOB_VERSION),
                   context, EndpointOrigin::rescue);
        co_return true;
    } catch (const GatewayRequestBudgetExceeded&) {
        // The budget ending is the caller's to hear, not an unreadable text.
        throw;
    } catch (...) {
        // Bad Base64, a missing member, a blob that does not open and a RecordError from
        // updateFrom all end here, letting autoRescue move on to its next source.
        co_return false;
    }
}

QCoro::Task<bool> EndpointPool::autoRescue(GwContext context) {
    const std::weak_ptr<int> alive = _alive;
    for (const QString& source : rescueSources(_deployment.gatewayRescueSources)) {
        context.ensureActive();
        // Made once and used in both log lines, so the full source address stays out of them.
        const QString masked = gwMaskUrl(source);
        _log(QStringLiteral("auto-recover: trying URL source ") + masked + QStringLiteral(" …"));
        auto fetching = _transport.fetchText(source, context);
        const std::optional<QString> text = co_await std::move(fetching);
        // Tested before the next use of a member, as the fetch may have outlasted the pool.
        if (alive.expired()) {
            co_return false;
        }
        if (!text || text->trimmed().isEmpty()) {
            continue;
        }
        auto importing = importEncrypted(*text, context);
        if (co_await std::move(importing)) {
            // Read after the import, so this is the version now in use; a blob without endpoints
            // leaves the earlier one showing.
            _log(QStringLiteral("✅ auto-recover ok (URL: ") + masked + QStringLiteral("), list version ") + _listVersion);
            co_return true;
        }
    }
    // Without this test, a budget that ran out during the last source could pass for an ordinary
    // false.
    context.ensureActive();
    _log(QStringLiteral("auto-recover failed (no source available / not configured)"));
    co_return false;
}
