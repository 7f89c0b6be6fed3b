/*
 * Checks how a local trial object puts marks on one proxy of a configuration, and when it is
 * refused. applyDpiTrial does the work on values passed in: it validates the trial against the
 * opt-in, the time, the proxies and the peer address, then returns a changed copy.
 * readDpiTrialFile reads the trial object from disk, and loadLocalDpiTrial joins the two, taking
 * the path and the opt-in from the environment and the time from the clock. A refusal comes back
 * as a failed Result whose message the tests compare word for word.
 */
#include "config/dpi_trial.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "common/clock.h"

namespace {

// A fixed moment in whole seconds, the unit of "expires" too, so the limits can be tested to the
// second.
constexpr qint64 NOW = 1'800'000'000;
const QString PEER = QStringLiteral("198.51.100.7");

// With the peer's address and this port, the proxy is accepted for the TLS profiles. The refused
// cases start from it and change one setting.
Json anytls(const char* name) {
    return {{"name", name}, {"type", "anytls"}, {"server", "198.51.100.7"}, {"port", 24443}, {"password", "p"}};
}
Json hysteria(const char* name, int port) {
    return {{"name", name}, {"type", "hysteria2"}, {"server", "198.51.100.7"}, {"port", port}};
}

Json configWith(Json proxies) { return {{"mode", "rule"}, {"proxies", std::move(proxies)}, {"rules", Json::array()}}; }

// The default expiry, ten minutes ahead, lies well inside the allowed hour, so a case that leaves
// it alone cannot fail because of the time.
Json trial(const char* proxy, const char* profile, qint64 expires = NOW + 600) {
    return {{"enabled", true}, {"proxy_name", proxy}, {"profile", profile}, {"expires", expires}};
}

// An empty string stands for success, so the tables can hold the accepted and the refused cases in
// one column.
QString failure(const Result<JsonValue>& result) { return result.isSuccess() ? QString() : result.message; }

TEST(DpiTrial, ChecksOfTheLocalTrial) {
    const Json config = configWith({anytls("a"), hysteria("h", 24445), anytls("twin"), anytls("twin")});
    // The proxy is taken by value, so each case alters its own copy.
    auto changed = [](Json proxy, const char* key, Json value) {
        proxy[key] = std::move(value);
        // Written as Json::array because braces around a single Json value may be taken as a copy
        // of that value instead of a list of one.
        return configWith(Json::array({std::move(proxy)}));
    };
    const QString invalid = QStringLiteral("DPI trial: invalid local configuration");
    const QString optIn = QStringLiteral("DPI trial: local core opt-in required");
    const QString expiry = QStringLiteral("DPI trial: expiry must be within one hour");
    const QString oneProxy = QStringLiteral("DPI trial: select one explicit inline proxy");
    const QString unsupported = QStringLiteral("DPI trial: unsupported peer, transport or TLS settings");
    Json unknownKey = trial("a", "tls-split-v1");
    unknownKey["note"] = "x";
    Json textEnabled = trial("a", "tls-split-v1");
    textEnabled["enabled"] = "true";
    Json noEnabled = trial("a", "tls-split-v1");
    noEnabled.erase("enabled");
    Json floatExpiry = trial("a", "tls-split-v1");
    // The same moment as in an accepted trial, but stored as a floating-point number: the JSON
    // type alone makes it fail.
    floatExpiry["expires"] = double(NOW + 600);

    struct Case {
        const char* what;
        Json config;
        bool optIn;
        Json local;
        QString error;  // empty: accepted
    };
    // The expiry must lie after NOW and at most 3600 seconds later: NOW itself and NOW + 3601
    // fail, NOW + 3600 passes. A trial that is off is accepted before the opt-in or the proxy
    // matters, even with the number 5 as its proxy name. The name must match exactly one proxy, so
    // "twin" fails like a name that is not there. For skip-cert-verify the value decides, not the
    // presence of the key: false passes and true does not.
    const Case cases[] = {
        {"an unknown key", config, true, unknownKey, invalid},
        {"enabled as text", config, true, textEnabled, invalid},
        {"enabled missing", config, true, noEnabled, invalid},
        {"off without opt-in", config, false, {{"enabled", false}, {"proxy_name", 5}}, {}},
        {"on without opt-in", config, false, trial("a", "tls-split-v1"), optIn},
        {"expires in an hour", config, true, trial("a", "tls-split-v1", NOW + 3600), {}},
        {"expires after an hour", config, true, trial("a", "tls-split-v1", NOW + 3601), expiry},
        {"expires now", config, true, trial("a", "tls-split-v1", NOW), expiry},
        {"expires as a decimal", config, true, floatExpiry, expiry},
        {"no such proxy", config, true, trial("b", "tls-split-v1"), oneProxy},
        {"two of that name", config, true, trial("twin", "tls-split-v1"), oneProxy},
        {"hysteria2 on 24445", config, true, trial("h", "udp-quic-v1"), {}},
        {"hysteria2 with a TLS profile", config, true, trial("h", "tls-split-v1"), unsupported},
        {"anytls with the QUIC profile", config, true, trial("a", "udp-quic-v1"), unsupported},
        {"another server", changed(anytls("a"), "server", "198.51.100.8"), true, trial("a", "tls-both-v1"), unsupported},
        {"another port", changed(anytls("a"), "port", 443), true, trial("a", "tls-both-v1"), unsupported},
        {"port as text", changed(anytls("a"), "port", "24443"), true, trial("a", "tls-both-v1"), unsupported},
        {"unchecked certificates", changed(anytls("a"), "skip-cert-verify", true), true, trial("a", "tls-both-v1"), unsupported},
        {"checked certificates", changed(anytls("a"), "skip-cert-verify", false), true, trial("a", "tls-both-v1"), {}},
        {"chained", changed(anytls("a"), "dialer-proxy", "b"), true, trial("a", "tls-both-v1"), unsupported},
        {"port hopping", changed(hysteria("a", 24444), "ports", "24444-24445"), true, trial("a", "udp-quic-v1"), unsupported},
        {"another type", changed(anytls("a"), "type", "trojan"), true, trial("a", "tls-both-v1"), unsupported},
        {"unknown profile", config, true, trial("a", "tls-split-v3"), unsupported},
    };
    for (const auto& c : cases) {
        const auto result = applyDpiTrial(c.config, c.optIn, NOW, c.local, PEER);
        EXPECT_EQ(failure(result), c.error) << c.what;
    }
    // Without a configured peer address no proxy can take part.
    EXPECT_EQ(failure(applyDpiTrial(configWith(Json::array({anytls("a")})), true, NOW, trial("a", "tls-split-v1"), QString())), unsupported);
}

TEST(DpiTrial, MarksOnlyTheChosenProxyAndStripsMarksAlways) {
    // This proxy arrives with marks already on it, as if from an earlier trial or a foreign
    // source.
    Json carried = anytls("b");
    carried["dpi-trial"] = "tls-split-v1";
    carried["dpi-trial-expires"] = NOW + 10;
    // The plain string among the proxies must pass through untouched and keep its place.
    const Json config = configWith({anytls("a"), carried, "not an object"});

    Json expected = configWith({anytls("a"), anytls("b"), "not an object"});
    // No trial at all and a trial switched off must give the same result: the old marks are gone
    // and nothing else has changed.
    for (const std::optional<Json>& local : {std::optional<Json>(), std::optional<Json>(Json::object({{"enabled", false}}))}) {
        const auto plain = applyDpiTrial(config, false, NOW, local, PEER);
        ASSERT_TRUE(plain.isSuccess());
        EXPECT_EQ(plain.data->value, expected);
    }

    const auto marked = applyDpiTrial(config, true, NOW, trial("a", "tls-multiboth-v2", NOW + 60), PEER);
    ASSERT_TRUE(marked.isSuccess()) << marked.message.toStdString();
    // The new marks go to proxy 0 only. Proxy 1 is still expected without its old ones, so
    // stripping happens in a marked configuration too.
    expected["proxies"][0]["dpi-trial"] = "tls-multiboth-v2";
    expected["proxies"][0]["dpi-trial-expires"] = NOW + 60;
    EXPECT_EQ(marked.data->value, expected);
    // The input stays as it was.
    EXPECT_EQ(config["proxies"][1]["dpi-trial"], "tls-split-v1");

    // A configuration without proxies gains none; null proxies become the empty list.
    const Json bare = {{"mode", "rule"}};
    EXPECT_EQ(applyDpiTrial(bare, false, NOW, std::nullopt, PEER).data->value, bare);
    EXPECT_EQ(applyDpiTrial({{"proxies", nullptr}}, false, NOW, std::nullopt, PEER).data->value,
              Json({{"proxies", Json::array()}}));
}

// GoogleTest makes a new fixture object for each test, so each test has its own folder, which is
// removed with it.
class DpiTrialFileTest : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        const QString path = folder.filePath(QStringLiteral("trial.json"));
        // The file is closed when this object is destroyed on return, so the bytes are written out
        // before the caller opens the path.
        QFile file(path);
        // An ASSERT would not compile here, because it returns without a value and this function
        // returns a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // A trial object padded with blanks to exactly `size` bytes.
    static QByteArray padded(const QByteArray& json, qsizetype size) { return json + QByteArray(size - json.size(), ' '); }

    QTemporaryDir folder;
};

TEST_F(DpiTrialFileTest, ReadsAtMost4096BytesOfOneJsonObject) {
    const QByteArray off = R"({"enabled": false})";
    struct Case {
        const char* what;
        QByteArray bytes;
        QString error;
    };
    // Both padded cases hold the same valid JSON, as blanks after the object are allowed, so only
    // the size separates them. Of the rest, text that parses but is no object gets the same
    // message as text that does not parse, and a single byte that is not UTF-8 inside a string is
    // enough to refuse the file.
    const Case cases[] = {
        {"4096 bytes", padded(off, 4096), {}},
        {"4097 bytes", padded(off, 4097), QStringLiteral("DPI trial: local configuration too large")},
        {"a list", "[]", QStringLiteral("DPI trial: configuration must be an object")},
        {"a number", "5", QStringLiteral("DPI trial: configuration must be an object")},
        {"no JSON", "{enabled", QStringLiteral("DPI trial: configuration must be an object")},
        {"not UTF-8", "{\"enabled\": false, \"profile\": \"\xff\"}", QStringLiteral("DPI trial: configuration must be an object")},
    };
    for (const auto& c : cases) {
        const auto result = readDpiTrialFile(write(c.bytes));
        EXPECT_EQ(failure(result), c.error) << c.what;
        if (result.isSuccess()) {
            EXPECT_EQ(result.data->value, Json({{"enabled", false}})) << c.what;
        }
    }
    // Only the start of the message is compared, so the reason that follows may differ between
    // systems.
    EXPECT_TRUE(failure(readDpiTrialFile(folder.filePath(QStringLiteral("missing")))).startsWith(
        QStringLiteral("DPI trial: local configuration cannot be read: ")));
}

TEST_F(DpiTrialFileTest, LocalTrialComesFromTheEnvironmentAndTheClock) {
    ManualClock clock{WallTime{std::chrono::seconds{NOW} + std::chrono::milliseconds{999}}};
    const Json config = configWith(Json::array({anytls("a")}));
    const QString path = write(QByteArray::fromStdString(trial("a", "tls-record-v1", NOW + 3600).dump()));

    // Starts empty and does not take over the variables of the test process, so the outcome does
    // not depend on the machine.
    QProcessEnvironment environment;
    EXPECT_EQ(loadLocalDpiTrial(config, environment, clock, PEER).data->value, config);  // no file, no trial

    environment.insert(QString::fromLatin1(DPI_CLIENT_CONFIG_VARIABLE), path);
    // Naming a file is not consent: a valid trial is still refused until the separate opt-in
    // variable is set.
    EXPECT_EQ(failure(loadLocalDpiTrial(config, environment, clock, PEER)),
              QStringLiteral("DPI trial: local core opt-in required"));
    environment.insert(QStringLiteral("VEMRA_DPI_TRIAL"), QStringLiteral("1"));
    // Now is the whole second (the fraction dropped): NOW + 3600 is still within the hour.
    const auto marked = loadLocalDpiTrial(config, environment, clock, PEER);
    ASSERT_TRUE(marked.isSuccess()) << marked.message.toStdString();
    EXPECT_EQ(marked.data->value["proxies"][0]["dpi-trial"], "tls-record-v1");
    EXPECT_EQ(marked.data->value["proxies"][0]["dpi-trial-expires"], NOW + 3600);

    // Overwrites the file the environment already points to. The next call reports the new
    // content, so the file is read again on each load and no earlier result is kept.
    write(padded("{}", 4097));
    EXPECT_EQ(failure(loadLocalDpiTrial(config, environment, clock, PEER)),
              QStringLiteral("DPI trial: local configuration too large"));
}

}  // namespace
