// What the client-report channel reads from outside, each given the whole input:
//   - the back end's acknowledgement, from the input's JSON value and every value inside it: none,
//     or acknowledged ids that are all non-empty texts and a sample percent within 0..100;
//   - the subscription text's proxy count: none, or a count no larger than its lines (block
//     items) and its "{" (a flow list on the proxies line) together;
//   - the stored lists: any text under the events and the crash key reads as its object
//     elements, or as an empty list when it is no JSON array; a step and a crash recorded on top
//     are stored with at most 300 rows, and the batches sent carry no local key.
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json_parse.h"
#include "common/log_sink.h"
#include "common/secure_random.h"
#include "qt_support.h"
#include "telemetry/analytics_state_store.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/subscription_funnel.h"

namespace {

// The readers look a few levels down; deeper values are not visited one by one.
constexpr int VISIT_DEPTH = 4;

class MemoryStore final : public AnalyticsStateStore {
public:
    std::map<QString, QString> strings;
    std::optional<QString> readString(const QString& key) override {
        const auto it = strings.find(key);
        return it == strings.end() ? std::nullopt : std::optional(it->second);
    }
    void writeString(const QString& key, const QString& value) override { strings[key] = value; }
    std::optional<qint64> readInt(const QString&) override { return std::nullopt; }
    void writeInt(const QString&, qint64) override {}
    void remove(const QString& key) override { strings.erase(key); }
};

class QuietLog final : public LogSink {
public:
    void log(const QString&, LogLevel) override {}
};

// Acknowledges every event it is sent and accepts every crash report; keeps what it got.
class AcknowledgingSender final : public ClientReportSender {
public:
    QList<Json> sent;
    QCoro::Task<std::optional<ClientReportAck>> sendEvents(QList<Json> events) override {
        FUZZ_CHECK(events.size() <= ClientReportOutbox::BATCH_MAX, std::to_string(events.size()));
        ClientReportAck ack;
        for (const Json& event : events) {
            sent.append(event);
            const auto id = event.find("event_id");
            ack.acked.append(id != event.end() && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString());
        }
        co_return ack;
    }
    QCoro::Task<bool> sendCrash(Json report) override {
        sent.append(std::move(report));
        co_return true;
    }
};

void checkAck(const Json& value) {
    try {
        const std::optional<ClientReportAck> ack = ClientReportAck::tryParse(value);
        if (!ack) {
            FUZZ_CHECK(!value.is_object() || value.contains("accepted"), value.dump(-1, ' ', false, Json::error_handler_t::replace));
            return;
        }
        for (const QString& id : ack->acked) {
            FUZZ_CHECK(!id.isEmpty(), "an empty acknowledged id");
        }
        FUZZ_CHECK(!ack->sample || (*ack->sample >= 0 && *ack->sample <= 100), std::to_string(*ack->sample));
    } catch (const std::exception& e) {
        fuzz::fail("the acknowledgement reader threw", __FILE__, __LINE__, e.what());
    }
}

void checkProxyCount(const QString& text) {
    const std::optional<int> count = countClashProxies(text);
    if (count) {
        const qsizetype lines = text.count(u'\n') + text.count(u'\r') + 1;
        FUZZ_CHECK(*count >= 0 && *count <= lines + text.count(u'{'), std::to_string(*count));
    }
}

qsizetype objectsIn(const Json& list) {
    qsizetype objects = 0;
    for (const Json& element : list) {
        objects += element.is_object() ? 1 : 0;
    }
    return objects;
}

void checkStoredLists(const QString& text) {
    const Json value = parseJson(text.toStdString());
    MemoryStore store;
    store.strings[QString::fromLatin1(ClientReportOutbox::EVENTS_KEY)] = text;
    store.strings[QString::fromLatin1(ClientReportOutbox::CRASHES_KEY)] = text;
    ManualClock clock;
    OpenSslRandom random;
    QuietLog log;
    ClientReportOutbox outbox(store, random, clock, log);
    fuzz::runToEnd(outbox.record(Json(), QStringLiteral("connect"), outbox.newFlowId(), ReportOutcome::fail,
                                 QStringLiteral("conn_failed")));
    fuzz::runToEnd(outbox.recordCrash(QStringLiteral("crash"), QStringLiteral("E"), clock.nowMs(), QString(), std::nullopt));

    const Json events = parseJson(store.strings[QString::fromLatin1(ClientReportOutbox::EVENTS_KEY)].toStdString());
    FUZZ_CHECK(events.is_array() && !events.empty() && events.size() <= std::size_t(ClientReportOutbox::EVENTS_MAX),
               events.dump(-1, ' ', false, Json::error_handler_t::replace));
    FUZZ_CHECK(objectsIn(events) == qsizetype(events.size()), "a stored row is no object");
    FUZZ_CHECK(events.back().value("step", Json()) == "conn_failed", "the recorded step is not last");
    if (!value.is_array()) {
        FUZZ_CHECK(events.size() == 1, "an unreadable list was not read as empty");
    } else if (objectsIn(value) < ClientReportOutbox::EVENTS_MAX) {
        // Interrupted starts may add their terminals; nothing read is lost below the cap.
        FUZZ_CHECK(qsizetype(events.size()) >= objectsIn(value) + 1, std::to_string(events.size()));
    }
    // Unless a stored report already is that crash, the list was written again.
    const QString crashText = store.strings[QString::fromLatin1(ClientReportOutbox::CRASHES_KEY)];
    const Json crashes = parseJson(crashText.toStdString());
    FUZZ_CHECK(crashText == text || (crashes.is_array() && !crashes.empty() &&
                                     crashes.size() <= std::size_t(ClientReportOutbox::CRASHES_MAX)),
               crashes.dump(-1, ' ', false, Json::error_handler_t::replace));

    auto sender = std::make_shared<AcknowledgingSender>();
    outbox.setSender(sender);
    fuzz::runToEnd(outbox.flushAll());
    FUZZ_CHECK(!sender->sent.isEmpty(), "nothing was sent");
    for (const Json& sent : sender->sent) {
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            FUZZ_CHECK(!it.key().starts_with('_'), it.key());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    const std::string input(fuzz::textOf(data, size));
    const Json value = parseJson(input);
    if (!value.is_discarded()) {
        fuzz::eachValue(value, VISIT_DEPTH, checkAck);
    }
    const QString text = QString::fromUtf8(input);
    checkProxyCount(text);
    checkStoredLists(text);
    return 0;
}
