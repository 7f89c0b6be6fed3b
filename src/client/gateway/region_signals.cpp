/*
 * Builds the JSON object of region signals and keeps the random epoch that goes with it.
 * Collecting copies the epoch, waits for the platform readings, then for a limited time for the
 * network type, and passes both through stateless rule functions that drop or normalise what does
 * not fit. The result grows from the same minimal object that can be had without waiting. A failed
 * source leaves its own fields at their defaults and does not stop the other.
 */
#include "gateway/region_signals.h"

#include <QtCore/QRegularExpression>

#include "common/async/with_timeout.h"
#include "common/secure_random.h"
#include "platform/region_network_channel.h"
#include "platform/region_signals.h"

namespace {

// 18 bytes make 24 base64url characters without padding.
constexpr int REGION_EPOCH_BYTES = 18;
// The back end reads at most this many languages.
constexpr qsizetype SYSTEM_LANGUAGES_MAX = 8;
// The signals' format.
constexpr int SIGNALS_SCHEMA_VERSION = 1;

Json textList(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& text : texts) {
        list.push_back(text.toStdString());
    }
    return list;
}

}  // namespace

namespace region_signal_rules {

QStringList systemLanguages(const QStringList& preferred, const QString& processLocale) {
    QStringList languages;
    // The process locale comes last, so eight distinct preferred languages push it out. {"de", "",
    // "de", "fr"} with "en_US" gives de, fr, en_US. The comparison is exact: "en-US" and "en_US"
    // both stay.
    for (const QString& language : preferred + QStringList{processLocale}) {
        if (!language.isEmpty() && !languages.contains(language) && languages.size() < SYSTEM_LANGUAGES_MAX) {
            languages << language;
        }
    }
    return languages;
}

QString systemRegion(const QString& localeName) {
    // The lookahead refuses longer groups: in "zh_Hant_TW", "_Ha" is followed by "n", so the
    // search moves on to "_TW". "en_US.UTF-8" gives nothing, because a dot follows "US". \z
    // accepts only the very end, not a place before a final line break.
    static const QRegularExpression group(QStringLiteral("[_-]([A-Za-z]{2})(?=\\z|[_-])"));
    const QRegularExpressionMatch match = group.match(localeName);
    if (!match.hasMatch()) {
        return {};
    }
    const QString region = match.captured(1).trimmed().toUpper();
    static const QRegularExpression twoLetters(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{2}")));
    return twoLetters.match(region).hasMatch() ? region : QString();
}

// The match is exact and case-sensitive, so "WiFi" and an empty answer both become "unknown".
QString networkTypeOf(const QString& runnerAnswer) {
    for (const char* known : {"wifi", "cellular", "ethernet"}) {
        if (runnerAnswer == QLatin1String(known)) {
            return runnerAnswer;
        }
    }
    return QStringLiteral("unknown");
}

}  // namespace region_signal_rules

RegionSignalCollector::RegionSignalCollector(SecureRandom& random, RegionSignals& source,
                                             RegionNetworkChannel& network, Clock& clock)
    : _random(random), _signals(source), _network(network), _clock(clock) {
    // Drawn here so that the epoch is set before anyone can ask for it.
    rotateNetworkEpoch();
}

// A collect() already waiting keeps the epoch it copied, so its object can still carry the
// previous one.
QString RegionSignalCollector::rotateNetworkEpoch() {
    _networkEpoch = QString::fromLatin1(
        _random.bytes(REGION_EPOCH_BYTES).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return _networkEpoch;
}

Json RegionSignalCollector::minimal(const QString& epoch) {
    return Json{{"schema_version", SIGNALS_SCHEMA_VERSION}, {"network_epoch", epoch.toStdString()}};
}

QCoro::Task<Json> RegionSignalCollector::collect() {
    // Nothing of this collector is touched after the first wait.
    const QString epoch = _networkEpoch;
    // These bind to the objects behind the members, not to the members, so they stay valid if the
    // collector goes away during a wait.
    RegionSignals& readingsSource = _signals;
    RegionNetworkChannel& network = _network;
    Clock& clock = _clock;

    RegionSignalReadings readings;
    try {
        // The call itself is inside the try, so a source that throws before returning a task is
        // handled like one that fails later.
        auto reading = readingsSource.read();
        readings = co_await std::move(reading);
    } catch (...) {
        // Every signal stays empty.
    }
    QString networkType = QStringLiteral("unknown");
    try {
        // The time-out's empty text is turned into "unknown" by networkTypeOf, the same value a
        // failure leaves.
        auto asking = withTimeout(clock, network.current(), NETWORK_TYPE_LIMIT, [] { return QString(); });
        networkType = region_signal_rules::networkTypeOf(co_await std::move(asking));
    } catch (...) {
        // A failed runner says nothing.
    }
    Json collected = minimal(epoch);
    collected["network_type"] = networkType.toStdString();
    collected["system_languages"] =
        textList(region_signal_rules::systemLanguages(readings.preferredLanguages, readings.processLocale));
    collected["system_region"] = region_signal_rules::systemRegion(readings.defaultLocale).toStdString();
    collected["timezone"] = readings.timeZone.toStdString();
    collected["utc_offset_minutes"] = readings.utcOffsetMinutes;
    collected["sim_countries"] = Json::array();
    collected["network_country"] = "";
    co_return collected;
}
