/*
 * Checks where JSON text is decoded and what the caller gets back. Texts below a length limit are
 * parsed on the calling thread, while those at the limit or above go through a decode job that can
 * be replaced, here by one that records its thread. The worker helper beneath it is also tested
 * alone, for its results, its exceptions and jobs without a value.
 */
#include <gtest/gtest.h>

#include <QtCore/QThread>

#include <stdexcept>

#include "common/async/run_on_worker.h"
#include "common/json_decode.h"
#include "support/harness.h"

namespace {

using nlohmann::ordered_json;

// A JSON object of exactly `size` UTF-16 units, with non-ASCII text so that bytes and
// characters differ.
QString jsonOfSize(qsizetype size) {
    // The padding takes up what head and tail leave, so size must be at least their combined
    // length.
    const QString head = QStringLiteral(u"{\"name\":\"n\u00e9\u8282\u70b9\",\"pad\":\"");
    const QString tail = QStringLiteral("\"}");
    return head + QString(size - head.size() - tail.size(), u'x') + tail;
}

// A decode job that parses on a worker, as the default does, and notes which thread parsed.
struct RecordingJob {
    // Written on the worker and read by the test after runTask has returned. It stays null if no
    // job has parsed anything.
    QThread* parsedOn = nullptr;
    int calls = 0;
    StringExtension::DecodeJob job() {
        // The job keeps a pointer to this object, which therefore has to outlive the decoding.
        return [this](QString text) {
            ++calls;
            return runOnWorker([this, text] {
                parsedOn = QThread::currentThread();
                return decodeJSON(text);
            });
        };
    }
};

TEST(CommonToJson, ShortTextsDecodeOnTheLoopLongOnesOnAWorker) {
    const QString shorter = jsonOfSize(StringExtension::LARGE_JSON_TEXT - 1);
    const QString longer = jsonOfSize(StringExtension::LARGE_JSON_TEXT);
    ASSERT_EQ(shorter.size(), 51199);
    // The limit counts UTF-16 units, not bytes. The accented letter adds one byte and each
    // ideograph two, so 51199 units become 51204 bytes, and the text must still count as short.
    ASSERT_GT(shorter.toUtf8().size(), 51200);

    RecordingJob recording;
    const auto onLoop = runTask(StringExtension::commonToJSON(shorter, recording.job()));
    ASSERT_TRUE(onLoop);
    // The job was handed over but not called, so the short text was parsed in place.
    EXPECT_EQ(recording.calls, 0);

    const auto onWorker = runTask(StringExtension::commonToJSON(longer, recording.job()));
    ASSERT_TRUE(onWorker);
    EXPECT_EQ(recording.calls, 1);
    ASSERT_NE(recording.parsedOn, nullptr);
    EXPECT_NE(recording.parsedOn, QThread::currentThread());

    EXPECT_EQ((*onWorker)["name"], "n\u00e9\u8282\u70b9");
    EXPECT_EQ(*onWorker, decodeJSON(longer));
    EXPECT_EQ((*onLoop)["name"], "n\u00e9\u8282\u70b9");

    // The default job gives the same value as decoding in place.
    const auto byDefault = runTask(StringExtension::commonToJSON(longer));
    ASSERT_TRUE(byDefault);
    EXPECT_EQ(*byDefault, *onWorker);
    EXPECT_EQ(byDefault->dump(), onWorker->dump());
}

TEST(CommonToJson, MalformedTextFailsTheCallerOnBothPaths) {
    EXPECT_THROW(runTask(StringExtension::commonToJSON("{\"a\":")), ordered_json::parse_error);
    QString longBroken = jsonOfSize(StringExtension::LARGE_JSON_TEXT);
    longBroken.chop(1);
    EXPECT_THROW(runTask(StringExtension::commonToJSON(longBroken)), ordered_json::parse_error);
}

TEST(RunOnWorker, RunsOffTheCallersThreadAndCarriesFailures) {
    const auto thread = runTask(runOnWorker([] { return QThread::currentThread(); }));
    ASSERT_TRUE(thread);
    EXPECT_NE(*thread, QThread::currentThread());

    // The lambda only throws, so its return type has to be written out for the job to have an int
    // result.
    EXPECT_THROW(runTask(runOnWorker([]() -> int { throw std::out_of_range("gone"); })), std::out_of_range);

    int sideEffect = 0;
    // A job without a value still reports completion. The reference stays valid because sideEffect
    // outlives the call.
    EXPECT_TRUE(runTask(runOnWorker([&sideEffect] { sideEffect = 5; })));
    EXPECT_EQ(sideEffect, 5);
}

}  // namespace
