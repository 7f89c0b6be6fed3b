/*
 * Exercises an outbox that keeps delivery receipts in the preferences until a heartbeat has them
 * acknowledged. add checks a receipt and stores it under a digest of its content, pending lists
 * the oldest events still to be sent, and acknowledge reduces an entry to a short mark that keeps
 * the same receipt from being queued again. The storage is the one shared state: the tests write
 * to it directly to set up full, aged or corrupt contents, and the outbox picks that up at its
 * next call. Faults in the storage come out as exceptions, refused receipts as false.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "common/clock.h"
#include "common/secure_random.h"
#include "selection/scheduler_receipt_outbox.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/temp_stores.h"

namespace {

using Json = ::Json;

// Ages of stored entries are measured from this moment, so the offsets in the loading test are
// exact to the second.
constexpr qint64 OUTBOX_NOW_S = 1735689600;

// Writes n in lower-case hexadecimal with zeros up to 32 digits: 999 ends in 3e7.
QString outboxDelivery(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }
const QString OUTBOX_DIGEST = QString(64, u'c');
const QString OUTBOX_CONTEXT = QString(32, u'b');

// The outbox over a real preferences file, the manual clock at OUTBOX_NOW_S.
class ReceiptOutboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setWall(WallTime{std::chrono::seconds{OUTBOX_NOW_S}});
        ASSERT_FALSE(stores.prefs.open());
    }

    // True means that the receipt is on record, whether newly queued, already waiting or
    // acknowledged before. False means that it was refused.
    bool add(const QString& delivery, const QString& stage, SchedulerReceiptDetails details = {}) {
        return runTask(outbox.add(delivery, stage, std::move(details))).value();
    }
    std::vector<Json> pending() { return runTask(outbox.pending()).value(); }
    // Reads the raw text past the outbox, so a test can see what was really written.
    std::optional<QString> stored() { return stores.prefs.getString(QString::fromLatin1(SchedulerReceiptOutbox::STORAGE_KEY)); }
    void store(const Json& value) { store(QString::fromStdString(value.dump())); }
    // A failed assertion in here ends just this helper, not the test that called it, though the
    // test is still marked as failed.
    void store(const QString& text) {
        ASSERT_TRUE(stores.prefs.setString(QString::fromLatin1(SchedulerReceiptOutbox::STORAGE_KEY), text));
    }
    QStringList ids(const std::vector<Json>& events) {
        QStringList out;
        for (const Json& event : events) {
            out << QString::fromStdString(event["event_id"].get<std::string>());
        }
        return out;
    }

    TempStores stores;
    ManualClock clock;
    OpenSslRandom random;
    // Comes last because it is built from the members above, and so it is also destroyed before
    // them. It gets the preferences by awaiting a coroutine that hands out a pointer; the object
    // itself stays with stores.
    SchedulerReceiptOutbox outbox{clock, random, [this]() -> QCoro::Task<Preferences*> { co_return &stores.prefs; }};
};

TEST_F(ReceiptOutboxTest, OneEntryPerReceiptAndNoneAgainAfterItsAcknowledgement) {
    // The details are given by position: configuration digest, core generation, core context and
    // reason.
    const SchedulerReceiptDetails applied{OUTBOX_DIGEST, 3, OUTBOX_CONTEXT, QStringLiteral("installed")};
    EXPECT_TRUE(add(outboxDelivery(1), QStringLiteral("applied"), applied));
    // The second call reports success without a second event, since equal content gives an equal
    // key.
    EXPECT_TRUE(add(outboxDelivery(1), QStringLiteral("applied"), applied));
    std::vector<Json> events = pending();
    ASSERT_EQ(events.size(), 1u);
    const Json& event = events[0];
    std::vector<std::string> keys;
    // The names are gathered in the order of iteration, so the comparison checks the order of the
    // members as well as their presence.
    for (auto it = event.begin(); it != event.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "delivery_id", "stage", "occurred_at", "config_sha256",
                                              "core_generation", "core_context", "reason"}));
    EXPECT_EQ(event["occurred_at"], OUTBOX_NOW_S);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);

    // The key is the digest of the compact array with nulls.
    const Json stored = Json::parse(this->stored()->toStdString());
    // The array holds delivery, stage and the four details in a fixed order. A detail left out
    // becomes null and keeps its place, as in the "cleared" example with four nulls. Another order
    // or spacing would give other keys, and receipts already stored would no longer be recognised.
    const std::string parts = Json::array({outboxDelivery(1).toStdString(), "applied", OUTBOX_DIGEST.toStdString(), 3,
                                           OUTBOX_CONTEXT.toStdString(), "installed"})
                                  .dump();
    EXPECT_EQ(stored[0]["key"], GatewayCrypto::sha256Hex(QByteArray::fromStdString(parts)).toStdString());
    EXPECT_EQ(SchedulerReceiptOutbox::receiptKey(outboxDelivery(2), QStringLiteral("cleared"), {}),
              GatewayCrypto::sha256Hex(QByteArray::fromStdString(
                  Json::array({outboxDelivery(2).toStdString(), "cleared", nullptr, nullptr, nullptr, nullptr}).dump())));

    // Ids the heartbeat did not send are ignored; the sent one is acknowledged.
    ASSERT_TRUE(runTask(outbox.acknowledge({QStringLiteral("elsewhere")}, Json::array({ids(events)[0].toStdString()}))));
    // The first argument is what the heartbeat sent, the second what came back. An id has to be in
    // both, so the real id alone does not settle the event.
    EXPECT_EQ(pending().size(), 1u);
    // The number 5 among the returned ids is no text and must be passed over without spoiling the
    // valid id beside it.
    ASSERT_TRUE(runTask(outbox.acknowledge(ids(events), Json::array({ids(events)[0].toStdString(), 5}))));
    EXPECT_TRUE(pending().empty());
    // The event is gone once it is acknowledged; the key and the time remain. The key is what
    // recognises the same receipt later, and the time lets the mark grow old.
    EXPECT_EQ(Json::parse(this->stored()->toStdString())[0],
              (Json{{"key", stored[0]["key"]}, {"acked", true}, {"at", OUTBOX_NOW_S}}));
    EXPECT_TRUE(add(outboxDelivery(1), QStringLiteral("applied"), applied));
    EXPECT_TRUE(pending().empty());
}

TEST_F(ReceiptOutboxTest, InvalidReceiptsAreRefusedAndOptionalValuesMayBeLeftOut) {
    // All rows go into one outbox, so the final count of two shows both that the valid receipts
    // were stored and that the refused ones left nothing. The generation 2^53 is the first value
    // past the range in which a double still tells neighbouring integers apart.
    const struct {
        const char* name;
        QString delivery;
        QString stage;
        SchedulerReceiptDetails details;
        bool queued;
    } cases[] = {
        {"cleared with no optional value", outboxDelivery(1), QStringLiteral("cleared"), {}, true},
        {"applied without a core context", outboxDelivery(1), QStringLiteral("applied"), {OUTBOX_DIGEST, 3, {}, {}}, false},
        {"an unknown stage", outboxDelivery(1), QStringLiteral("done"), {}, false},
        {"a delivery id in upper case", QString(32, u'A'), QStringLiteral("received"), {}, false},
        {"a digest of 63 digits", outboxDelivery(1), QStringLiteral("rejected"), {QString(63, u'c'), {}, {}, {}}, false},
        {"generation 0", outboxDelivery(1), QStringLiteral("rejected"), {{}, 0, {}, {}}, false},
        {"generation 2^53", outboxDelivery(1), QStringLiteral("rejected"), {{}, 9'007'199'254'740'992, {}, {}}, false},
        {"a reason with a capital", outboxDelivery(1), QStringLiteral("rejected"), {{}, {}, {}, QStringLiteral("Full")}, false},
        {"a reason of 65 characters", outboxDelivery(1), QStringLiteral("rejected"), {{}, {}, {}, QString(65, u'a')}, false},
        {"a rejection with a reason", outboxDelivery(1), QStringLiteral("rejected"), {{}, {}, {}, QStringLiteral("full")}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(add(c.delivery, c.stage, c.details), c.queued) << c.name;
    }
    EXPECT_EQ(pending().size(), 2u);
}

TEST_F(ReceiptOutboxTest, FullOutboxRefusesUntilAnAcknowledgementAndPendingGivesTheOldestSixteen) {
    Json entries = Json::array();
    // The times rise with i and lie at most 1000 seconds back, so none of the entries is dropped
    // for its age and the first in the list is also the oldest.
    for (int i = 0; i < 256; ++i) {
        entries.push_back(Json{{"key", GatewayCrypto::sha256Hex(QByteArray::number(i)).toStdString()},
                               {"acked", false},
                               {"event", {{"event_id", QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')).toStdString()},
                                          {"delivery_id", outboxDelivery(i).toStdString()},
                                          {"stage", "received"},
                                          {"occurred_at", OUTBOX_NOW_S - 1000 + i}}}});
    }
    store(entries);
    // 256 events waiting is the limit; the receipt itself is valid.
    EXPECT_FALSE(add(outboxDelivery(999), QStringLiteral("received")));
    const std::vector<Json> first = pending();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first[0]["event_id"], entries[0]["event"]["event_id"]);
    EXPECT_EQ(first[15]["event_id"], entries[15]["event"]["event_id"]);
    // All sixteen were sent but just the first is acknowledged. That leaves 255 waiting, room for
    // exactly one more, and moves the head of the list to entry 1.
    ASSERT_TRUE(runTask(outbox.acknowledge(ids(first), Json::array({first[0]["event_id"]}))));
    EXPECT_TRUE(add(outboxDelivery(999), QStringLiteral("received")));
    EXPECT_EQ(pending()[0]["event_id"], entries[1]["event"]["event_id"]);

    // 4096 entries, acknowledged or not, refuse too.
    Json acked = Json::array();
    // None of these is waiting, so the limit of 256 cannot be the cause; the total number of
    // entries is. Their time is the present one, so age frees no room either.
    for (int i = 0; i < 4096; ++i) {
        acked.push_back(Json{{"key", GatewayCrypto::sha256Hex(QByteArray::number(i)).toStdString()},
                             {"acked", true},
                             {"at", OUTBOX_NOW_S}});
    }
    store(acked);
    EXPECT_FALSE(add(outboxDelivery(998), QStringLiteral("received")));
}

TEST_F(ReceiptOutboxTest, LoadingDropsOldAndFutureEntriesAndRepairsKeys) {
    // The event id is cut from the front of the key, which lets the test tell from an event which
    // entry it came from.
    const auto pendingAt = [](const std::string& key, qint64 at) {
        return Json{{"key", key}, {"acked", false}, {"event", {{"event_id", key.substr(0, 32)}, {"occurred_at", at}}}};
    };
    const auto ackedAt = [](const std::string& key, qint64 at) { return Json{{"key", key}, {"acked", true}, {"at", at}}; };
    const std::string k1(64, '1'), k2(64, '2'), k3(64, '3'), k4(64, '4'), k5(64, '5'), k6(64, '6');
    // An entry exactly 86,400 seconds old stays and one a second older goes; likewise 300 seconds
    // ahead is allowed and 301 is not. The limits hold for waiting and acknowledged entries alike.
    // Of the seven, k2, k4, the one with the short key and k6 remain.
    store(Json::array({pendingAt(k1, OUTBOX_NOW_S - 86'401), pendingAt(k2, OUTBOX_NOW_S - 86'400),
                       pendingAt(k3, OUTBOX_NOW_S + 301), ackedAt(k4, OUTBOX_NOW_S + 300),
                       ackedAt(k5, OUTBOX_NOW_S - 86'401), pendingAt("short-key-00000000000000000000000000", OUTBOX_NOW_S),
                       // an acknowledged one in the old form, with its event
                       Json{{"key", k6}, {"acked", true}, {"event", {{"event_id", "e"}, {"occurred_at", OUTBOX_NOW_S}}}}}));
    const std::vector<Json> events = pending();
    // Two of the four remaining entries are waiting, k2 and the one with the short key; k4 and k6
    // are acknowledged and are not listed.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event_id"], k2.substr(0, 32));
    // Loading alone writes nothing; the next write leaves the dropped entries out.
    EXPECT_EQ(Json::parse(stored()->toStdString()).size(), 7u);
    EXPECT_TRUE(add(outboxDelivery(1), QStringLiteral("received")));
    const Json rewritten = Json::parse(stored()->toStdString());
    // Four entries that survived loading, in their old order, and the new receipt at the end.
    ASSERT_EQ(rewritten.size(), 5u);
    EXPECT_EQ(rewritten[0]["key"], k2);
    EXPECT_EQ(rewritten[1], ackedAt(k4, OUTBOX_NOW_S + 300));
    // A key of the wrong form is replaced by the digest of its old text, so the event behind it is
    // not lost.
    EXPECT_EQ(rewritten[2]["key"],
              GatewayCrypto::sha256Hex(QByteArrayLiteral("short-key-00000000000000000000000000")).toStdString());
    // The old form had no "at". The time is taken from the event, which is then left out, so this
    // entry looks like any other acknowledged one.
    EXPECT_EQ(rewritten[3], ackedAt(k6, OUTBOX_NOW_S));
}

TEST_F(ReceiptOutboxTest, CorruptStorageFailsEveryOperationWithItsError) {
    // The first row is one character over 2^20 and must be refused for its size. The others go
    // deeper step by step: the document, the record, then its event.
    const struct {
        const char* name;
        QString text;
        const char* error;
    } cases[] = {
        {"too large", QString(1'048'577, u' '), "receipt storage too large"},
        {"not an array", QStringLiteral("{}"), "invalid receipt storage"},
        {"not JSON", QStringLiteral("[1,"), "invalid receipt storage"},
        {"no boolean acked", QStringLiteral(R"([{"key": "k", "acked": 1}])"), "invalid receipt record"},
        {"pending without event", QStringLiteral(R"([{"key": "k", "acked": false}])"), "invalid receipt event"},
        {"event without id", QStringLiteral(R"([{"key": "k", "acked": false, "event": {"occurred_at": 1}}])"),
         "invalid receipt event"},
    };
    for (const auto& c : cases) {
        store(c.text);
        // Catches the format error alone; an exception of another type would leave the lambda and
        // fail the test. Without an exception it returns a text that matches no expected message.
        const auto message = [](auto task) -> std::string {
            try {
                runTask(std::move(task));
            } catch (const SchedulerReceiptFormatError& error) {
                return error.what();
            }
            return "no error";
        };
        // The receipt is a valid one, so the message can only come from the storage. All three
        // operations read the storage before they do anything else of note, and so give the same
        // error.
        EXPECT_EQ(message(outbox.add(outboxDelivery(1), QStringLiteral("received"))), c.error) << c.name;
        EXPECT_EQ(message(outbox.pending()), c.error) << c.name;
        EXPECT_EQ(message(outbox.acknowledge({QStringLiteral("a")}, Json::array({"a"}))), c.error) << c.name;
    }
    // 1,048,576 characters are still read.
    store(QString(1'048'574, u' ') + QStringLiteral("[]"));
    // 1,048,574 spaces and the two brackets make exactly 2^20 characters, which is within the
    // limit and reads as an empty list.
    EXPECT_TRUE(pending().empty());
}

TEST_F(ReceiptOutboxTest, AFailedWriteRaisesAndOverlappingCallsRunInOrder) {
    // Three calls at once: each starts after the one before has finished.
    auto first = launchTask(outbox.add(outboxDelivery(1), QStringLiteral("received")));
    // Started without waiting for the first. Were both to read the storage before either had
    // written, the later write would wipe out the other receipt.
    auto second = launchTask(outbox.add(outboxDelivery(2), QStringLiteral("received")));
    auto listed = launchTask(outbox.pending());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished() && listed.finished(); }));
    // The listing was started last, so seeing both receipts shows that it waited for the two
    // writes ahead of it.
    ASSERT_EQ(listed.value().size(), 2u);

    // A folder in place of the preferences file makes every write fail.
    ASSERT_TRUE(QFile::remove(stores.prefsPath));
    // The file has to be removed first, as no folder can be made where a file of that name stands.
    ASSERT_TRUE(QDir().mkpath(stores.prefsPath));
    try {
        runTask(outbox.add(outboxDelivery(3), QStringLiteral("received")));
        // Reached only if the write raised nothing. The error caught below is a different type
        // from the one for corrupt storage, so a caller can tell a failed write from unreadable
        // contents.
        ADD_FAILURE() << "no error";
    } catch (const SchedulerReceiptStateError& error) {
        EXPECT_STREQ(error.what(), "scheduler receipt persistence failed");
    }
}

}  // namespace
