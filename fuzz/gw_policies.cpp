// The readers of blocks and texts a hostile back end or profile could shape at will, each given
// the input's JSON and every value inside it (and every text inside it as the texts they read):
// store results, region access passes, the scheduler's v2 policy blocks and legacy hints, the AWG
// device recipes of a profile, the user-info quota line and the update addresses. A reader raises
// only its own failures, and what it answers keeps its promises.
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "account/account_verdict.h"
#include "account/awg_device_vault.h"
#include "account/awg_runtime_config.h"
#include "account/store_results.h"
#include "account/update_checker.h"
#include "common/clock.h"
#include "common/json_parse.h"
#include "gateway/region_pass.h"
#include "qt_support.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_policy_state.h"

namespace {

// The root is level 0, so a value five levels down is seen only as part of its parents.
constexpr int VISIT_DEPTH = 4;
// A fixed present instead of the wall clock, so that expiry checks answer the same on every
// replay.
constexpr qint64 NOW_S = 1'735'689'600;
const QString INSTALL_ID = QStringLiteral("install-1");
const QString MIRROR = QStringLiteral("https://mirror.example.test/bucket");
const QString STORAGE_DOMAIN = QStringLiteral("example.test");
const QStringList PRODUCTS = {QStringLiteral("vemra"), QStringLiteral("other")};

// Strict dumping throws on strings that are not valid UTF-8; replacing the bad bytes lets a
// failure message be built for any value.
std::string shownJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Each call swallows only the exception types its reader may raise. Anything else passes through
// to readAll, which reports it as a failure.
void readStore(const Json& value) {
    try {
        (void)requireShopResult(value, QStringLiteral("fallback"));
    } catch (const ShopOperationException& e) {
        FUZZ_CHECK(!e.message().trimmed().isEmpty(), shownJson(value));
    }
    try {
        const ShopCheckout checkout = ShopCheckout::fromResult(value, QStringLiteral("fallback"));
        // An empty payment address is an allowed answer; one that is present must be https with a
        // host and without user information.
        if (!checkout.paymentUrl.isEmpty()) {
            const QUrl url(checkout.paymentUrl);
            FUZZ_CHECK(url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty(),
                       checkout.paymentUrl.toStdString());
        }
    } catch (const ShopOperationException&) {
    }
    try {
        (void)readStorePlans(value);
    } catch (const StorePlansStateError&) {
    } catch (const StorePlansFormatError&) {
    }
    static const QRegularExpression money(QStringLiteral("^[A-Z]{3} [0-9]+\\.[0-9]{2}$"));
    // The value serves as the amount each time. The fixed currency lets a good amount reach the
    // formatting, and the second round also uses the value as the currency. An answer must look
    // like "USD 12.50".
    for (const Json& currency : {Json("USD"), value}) {
        const std::optional<QString> amount = storeMoney(value, currency);
        // The detail may dereference the amount because it is evaluated only when the check fails,
        // which needs an amount to be there.
        FUZZ_CHECK(!amount || money.match(*amount).hasMatch(), amount->toStdString());
    }
    (void)formatStorePrice(value);
    (void)formatPlanTraffic(value);
}

void readRegionPass(const Json& value) {
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    // Both uid 0 and a nonzero uid are tried, and a pass must carry the very uid it was asked for.
    for (const qint64 uid : {qint64(0), qint64(7)}) {
        const std::optional<RegionPass> pass = RegionPass::fromResponse(value, INSTALL_ID, uid, NOW_S);
        if (!pass) {
            continue;
        }
        FUZZ_CHECK(hex64.match(pass->accessPass).hasMatch() && pass->installId == INSTALL_ID && pass->uid == uid &&
                       pass->expiresAt > NOW_S,
                   shownJson(value));
        // The stored form must read back equal, so encode may not lose a field that the comparison
        // looks at.
        FUZZ_CHECK(RegionPass::decode(pass->encode(), NOW_S) == pass, pass->encode().toStdString());
        FUZZ_CHECK(pass->forIdentity(INSTALL_ID, uid, NOW_S) == pass->accessPass, shownJson(value));
        // The pass is bound to its install: the same uid and time with another install id must get
        // nothing.
        FUZZ_CHECK(!pass->forIdentity(QStringLiteral("install-2"), uid, NOW_S), shownJson(value));
    }
}

void readScheduler(const Json& value) {
    // The clock is declared before the policy and the hint, so it outlives both. It is stepped by
    // hand, which lets a year pass without waiting.
    ManualClock clock;
    SchedulerPolicyState policy(clock, SchedulerScope{"IR", "AS1", "linux", "vemra", "a"});
    const bool taken = policy.ingest(value);
    const SchedulerPolicyStatus status = policy.status();
    // The state is new for each value, so a refused block must leave it missing rather than
    // holding something older.
    FUZZ_CHECK(taken || status == SchedulerPolicyStatus::missing, shownJson(value));
    const qint64 left = policy.remainingMilliseconds();
    // Whatever lifetime the block claims, the time left must stay between 0 and 600,000
    // milliseconds.
    FUZZ_CHECK(left >= 0 && left <= 600'000, std::to_string(left));
    // The two must agree in both directions: an active policy has a snapshot id, and any other
    // status has none.
    FUZZ_CHECK((status == SchedulerPolicyStatus::active) == policy.snapshotId().has_value(), shownJson(value));
    for (const char* node : {"00000000000000000000000000000001", "00000000000000000000000000000003", "a"}) {
        if (const auto rule = policy.ruleFor(QString::fromLatin1(node))) {
            FUZZ_CHECK(std::isfinite(rule->weight), shownJson(value));
        }
    }
    (void)SchedulerPolicyState::readScope(value);

    SchedulerHint hint(clock);
    hint.ingest(value);
    for (const char* proxy : {"a", "1", ""}) {
        // isfinite refuses NaN as well as both infinities; having no weight for a proxy is a fine
        // answer.
        if (const auto weight = hint.weightOf(QString::fromLatin1(proxy))) {
            FUZZ_CHECK(std::isfinite(*weight), shownJson(value));
        }
    }
    // Whatever was taken lapses: the hint never outlives its time to live.
    clock.advance(std::chrono::hours(24 * 366));
    // Pruning has to follow the advance, since it is the moved clock that makes the hint expire.
    hint.pruneExpired();
    FUZZ_CHECK(!hint.hasHint() && !hint.weightedMode(), shownJson(value));
}

// Counts proxies that carry the device key, whatever its value. A missing or non-array list counts
// as 0, and entries that are not objects are skipped. It is run on the configuration before and
// after preparation.
std::size_t recipesIn(const Json& config) {
    std::size_t count = 0;
    const auto proxies = config.find("proxies");
    if (proxies != config.end() && proxies->is_array()) {
        for (const Json& proxy : *proxies) {
            count += proxy.is_object() && proxy.contains(AWG_DEVICE_KEY) ? 1 : 0;
        }
    }
    return count;
}

void readAwgRecipes(const Json& value) {
    if (!value.is_object()) {
        return;
    }
    // Stands in for the registration: it answers at once with keys made from its arguments, so
    // product "vemra" and node 3 give "priv-vemra-3". The parameters are taken by value so that
    // they live in the coroutine's own frame.
    AwgRegister registerDevice = [](QString product, qint64 nodeId) -> QCoro::Task<AwgRegisteredDevice> {
        const QString tag = product + u'-' + QString::number(nodeId);
        co_return AwgRegisteredDevice{AwgLocalIdentity{nodeId, QString(32, u'0'), QStringLiteral("pub-") + tag, QStringLiteral("priv-") + tag},
                                      QStringLiteral("10.7.0.2")};
    };
    try {
        const AwgRuntimeConfig prepared =
            fuzz::runToEnd(prepareAwgRuntimeConfig(value, true, [] { return true; }, registerDevice, PRODUCTS));
        const std::size_t recipes = recipesIn(value);
        // Success is all or nothing: no recipe may remain, and each one must have yielded its own
        // private key, so two recipes need two entries.
        FUZZ_CHECK(recipesIn(prepared.config) == 0, shownJson(value));
        FUZZ_CHECK(std::size_t(prepared.privateKeys.size()) == recipes, shownJson(value));
        // Without recipes the configuration must come back exactly as it went in.
        if (recipes == 0) {
            FUZZ_CHECK(prepared.config == value, shownJson(value));
        }
        for (const Json& proxy : prepared.config.value("proxies", Json::array())) {
            // An entry that is not an object yields its own end(), so the test below stops there.
            // Iterators of two different JSON values must not be compared.
            const auto name = proxy.is_object() ? proxy.find("name") : proxy.end();
            if (name != proxy.end() && name->is_string() && prepared.privateKeys.contains(QString::fromStdString(name->get<std::string>()))) {
                // A proxy with a private key must have received the address that registerDevice
                // hands out. An "ip" that is not a string throws here, and readAll reports that as
                // well.
                FUZZ_CHECK(proxy.value("ip", std::string()) == "10.7.0.2", shownJson(value));
            }
        }
    } catch (const AwgError&) {
    }
}

void readText(const QString& text) {
    if (const std::optional<UserinfoQuota> quota = UserinfoQuota::parse(text)) {
        // A total of at least 1 keeps any percentage of it defined.
        FUZZ_CHECK(quota->upload >= 0 && quota->download >= 0 && quota->total >= 1 && quota->expire >= 0, text.toStdString());
        // What remains stays within 0 and the total even if the use exceeds it; the percentage has
        // no upper limit here.
        FUZZ_CHECK(quota->remaining() >= 0 && quota->remaining() <= quota->total && quota->usedPercent() >= 0, text.toStdString());
        const QString written = QStringLiteral("upload=%1; download=%2; total=%3; expire=%4")
                                    .arg(quota->upload).arg(quota->download).arg(quota->total).arg(quota->expire);
        // Writing the four numbers in plain form and reading them again must give an equal quota.
        FUZZ_CHECK(UserinfoQuota::parse(written) == quota, written.toStdString());
    }

    static const QRegularExpression fileName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    // Every text must lead to a usable name, even an empty one. The pattern asks for 1 to 128
    // characters, with no path separator and no leading dot.
    const QString name = installerFileName(text);
    FUZZ_CHECK(fileName.match(name).hasMatch(), name.toStdString());

    // The input plays each part in turn: first the address beside a fixed mirror, then the mirror
    // beside a fixed address.
    for (const auto& [address, mirror] : {std::pair(text, MIRROR), std::pair(QStringLiteral("https://dl.example.test/a/b.exe"), text)}) {
        const QStringList candidates = updateDownloadCandidates(address, mirror, STORAGE_DOMAIN);
        const QString trimmed = address.trimmed();
        // Only a blank address gives no candidates. Otherwise the trimmed address comes first,
        // with at most one copy after it, so an unusable mirror must not cost the original.
        FUZZ_CHECK(candidates.isEmpty() == trimmed.isEmpty() && candidates.size() <= 2, text.toStdString());
        FUZZ_CHECK(candidates.isEmpty() || candidates.first() == trimmed, text.toStdString());
        if (candidates.size() == 2) {
            // The copy is the same path on the mirror's own host, never anywhere the address chose.
            const QUrl copy(candidates[1], QUrl::StrictMode);
            const QUrl mirrorUrl(mirror.trimmed(), QUrl::StrictMode);
            // The path must equal the address's own, compared in encoded form so that escapes
            // count. For the fixed address that is /a/b.exe, without the mirror's /bucket in
            // front.
            FUZZ_CHECK(copy.isValid() && copy.host().compare(mirrorUrl.host(), Qt::CaseInsensitive) == 0 &&
                           copy.scheme() == mirrorUrl.scheme() &&
                           copy.path(QUrl::FullyEncoded) == QUrl(trimmed, QUrl::StrictMode).path(QUrl::FullyEncoded),
                       candidates.join(u' ').toStdString());
        }
    }
    (void)RegionPass::decode(text, NOW_S);
}

// Runs for the root and for each visited value inside it. The expected failures are caught closer
// to the readers, so an exception arriving here, such as a JSON type error, is itself the broken
// property.
void readAll(const Json& value) {
    try {
        readStore(value);
        readRegionPass(value);
        readScheduler(value);
        readAwgRecipes(value);
        if (value.is_string()) {
            readText(QString::fromStdString(value.get<std::string>()));
        }
    } catch (const std::exception& e) {
        fuzz::fail("a reader threw", __FILE__, __LINE__, e.what() + std::string(" on ") + shownJson(value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    const std::string text(fuzz::textOf(data, size));
    const Json value = parseJson(text);
    // Input that is not JSON is still tried as one raw text, with its own catch because readAll is
    // not involved. A JSON string reaches readText through readAll instead, without its quotes.
    if (value.is_discarded()) {
        try {
            readText(QString::fromUtf8(text.data(), qsizetype(text.size())));
        } catch (const std::exception& e) {
            fuzz::fail("a text reader threw", __FILE__, __LINE__, e.what());
        }
        return 0;
    }
    fuzz::eachValue(value, VISIT_DEPTH, readAll);
    return 0;
}
