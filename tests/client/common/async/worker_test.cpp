/*
 * Checks that runJob runs a plain function on another thread and brings back its result or its
 * exception, and that decodeJSONTask parses text and refuses a top-level value of the wrong kind.
 * inspect and explode serve as job bodies, and runTask turns the returned task into a value the
 * test can check.
 */
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/decode_json_task.h"
#include "common/async/worker.h"
#include "support/harness.h"

namespace {

struct ThreadedSample {
    QString text;
    // Travels with the sample so that inspect can compare it with the thread it finds itself on.
    QThread* callerThread = nullptr;
};

struct Seen {
    QString text;
    bool offCallerThread = false;
};

Seen inspect(ThreadedSample sample) {
    // Changes the by-value parameter, so the caller's text stays "input" while the returned one
    // gains the suffix.
    sample.text += QStringLiteral(" (seen)");
    return {sample.text, QThread::currentThread() != sample.callerThread};
}

int explode(int value) { throw std::out_of_range("job failed at " + std::to_string(value)); }

TEST(Worker, BodyRunsOffTheLoopOnItsOwnCopyAndItsResultComesBack) {
    ThreadedSample sample{QStringLiteral("input"), QThread::currentThread()};
    const auto seen = runTask(runJob(&inspect, sample));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->offCallerThread);
    EXPECT_EQ(seen->text, QStringLiteral("input (seen)"));
    EXPECT_EQ(sample.text, QStringLiteral("input")) << "the caller's input is untouched";
}

TEST(Worker, AnExceptionFailsTheCallerWithTheSameError) {
    try {
        // The exception has to leave this call with its type intact: the handler below takes
        // out_of_range, and another type would escape the test.
        runTask(runJob(&explode, 4));
        FAIL() << "no failure";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "job failed at 4");
    }
}

TEST(DecodeJsonTask, DecodesOnAWorkerAndChecksTheKind) {
    // n stands behind 60000 characters of padding, so finding it shows that the long text was read
    // through to its end.
    const QString big = QStringLiteral("{\"pad\": \"") + QString(60000, u'x') + QStringLiteral("\", \"n\": 1}");
    const auto value = runTask(decodeJSONTask(big, JsonKind::object));
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["n"], 1);

    struct Case {
        const char* text;
        JsonKind kind;
        bool fails;
    };
    // JsonKind::any lets a bare null through, but an unclosed object and an empty text still fail
    // under it.
    const Case cases[] = {
        {"[1, 2]", JsonKind::array, false},     {"[1, 2]", JsonKind::object, true}, {"\"x\"", JsonKind::string, false},
        {"{\"a\": 1", JsonKind::any, true},     {"true", JsonKind::boolean, false}, {"1.5", JsonKind::string, true},
        {"null", JsonKind::any, false},         {"", JsonKind::any, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.fails) {
            EXPECT_ANY_THROW(runTask(decodeJSONTask(QString::fromUtf8(c.text), c.kind)));
        } else {
            EXPECT_NO_THROW(runTask(decodeJSONTask(QString::fromUtf8(c.text), c.kind)));
        }
    }
    // The two failures differ by type: well-formed text of another kind gives JsonKindError,
    // broken text gives the parser's own error.
    EXPECT_THROW(runTask(decodeJSONTask(QStringLiteral("[1]"), JsonKind::object)), JsonKindError);
    EXPECT_THROW(runTask(decodeJSONTask(QStringLiteral("{]"))), Json::parse_error);
}

}  // namespace
