// The latency-test batch over a recording probe and sink: what is stored, in which order, and
// when the failures are cross-checked on the independent page.

#include <gtest/gtest.h>

#include <QtCore/QHash>
#include <QtCore/QString>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "selection/delay_batch.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/recording_log_sink.h"

namespace delay_batch_test {

const QString PAGE = QStringLiteral("http://127.0.0.21/generate_204");
const QString CUSTOM = QStringLiteral("http://127.0.0.22/custom");
const QString SHARED = QStringLiteral("http://127.0.0.23/generate_204");

// What the probe answers for one node and URL: a value, no value, or an exception.
struct Outcome {
    enum Kind { value, none, raise } kind = none;
    qint64 ms = 0;
};
Outcome ms(qint64 value) { return {Outcome::value, value}; }
const Outcome NONE{Outcome::none};
const Outcome RAISE{Outcome::raise};

struct ProbeScript {
    QHash<QString, Outcome> outcomes;  // "url name"
    std::vector<std::pair<QString, QString>> calls;
};

QCoro::Task<Delay> scriptedDelay(QString url, QString name, Outcome outcome) {
    if (outcome.kind == Outcome::raise) {
        throw std::runtime_error("probe failed");
    }
    Delay delay{.name = name, .url = url};
    if (outcome.kind == Outcome::value) {
        delay.value = outcome.ms;
    } else {
        delay.phase = QStringLiteral("core");
        delay.err = QStringLiteral("core_silent");
    }
    co_return delay;
}

// Runs one batch against the script; answers every delay the sink received, in order.
class DelayBatchTest : public ::testing::Test {
protected:
    void script(const QString& url, const QString& name, Outcome outcome) { probe->outcomes.insert(url + u' ' + name, outcome); }
    std::vector<Delay> run(std::vector<DelayProbeTarget> targets, std::optional<QString> shared, int limit = 8) {
        std::vector<Delay> stored;
        auto state = probe;
        auto done = runTask(runDelayProbeBatch(
            std::move(targets), std::move(shared),
            [state](QString url, QString name) {
                state->calls.emplace_back(url, name);
                return scriptedDelay(url, name, state->outcomes.value(url + u' ' + name, NONE));
            },
            [&stored](const Delay& delay) { stored.push_back(delay); }, log, limit));
        EXPECT_TRUE(done.has_value());
        return stored;
    }
    // The last delay stored for each node.
    static QHash<QString, Delay> last(const std::vector<Delay>& stored) {
        QHash<QString, Delay> byName;
        for (const Delay& delay : stored) {
            byName.insert(delay.name, delay);
        }
        return byName;
    }
    std::size_t callsTo(const QString& url) const {
        return static_cast<std::size_t>(
            std::count_if(probe->calls.begin(), probe->calls.end(), [&](const auto& call) { return call.first == url; }));
    }
    static std::vector<DelayProbeTarget> onPage(int count, const QString& url = PAGE) {
        std::vector<DelayProbeTarget> targets;
        for (int i = 0; i < count; ++i) {
            targets.push_back({QStringLiteral("n%1").arg(i), url});
        }
        return targets;
    }

    std::shared_ptr<ProbeScript> probe = std::make_shared<ProbeScript>();
    RecordingLogSink log;
};

// Ten failures on the default page, two of the first eight passing the independent page: those
// two get its latency under their own URL, every other failure (the unchecked ninth and tenth
// too) is relabelled, and one line tells the count.
TEST_F(DelayBatchTest, FailuresPassingTheIndependentPageRelabelTheWholePool) {
    for (int i = 0; i < 10; ++i) {
        script(PAGE, QStringLiteral("n%1").arg(i), ms(i % 2 == 0 ? -1 : 0));
    }
    script(SHARED, QStringLiteral("n2"), ms(35));
    script(SHARED, QStringLiteral("n5"), ms(35));
    script(SHARED, QStringLiteral("n6"), ms(-1));
    script(SHARED, QStringLiteral("n7"), RAISE);
    const std::vector<Delay> stored = run(onPage(10), SHARED);

    // A running marker and a result each, then the ten relabels; nothing during the cross-check.
    ASSERT_EQ(stored.size(), 30u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(stored[i].url, PAGE);
    }
    EXPECT_EQ(callsTo(SHARED), 8u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Delay& relabel = stored[20 + static_cast<std::size_t>(i)];
        EXPECT_EQ(relabel.name, QStringLiteral("n%1").arg(i));
        EXPECT_EQ(relabel.url, PAGE);
        if (i == 2 || i == 5) {
            EXPECT_EQ(relabel, (Delay{.name = relabel.name, .url = PAGE, .value = 35}));
        } else {
            EXPECT_EQ(relabel, (Delay{.name = relabel.name, .url = PAGE, .value = std::nullopt, .phase = QStringLiteral("http"),
                                      .err = QStringLiteral("shared_target_unavailable")}));
        }
    }
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("[delay-test] primary 204 target failed for the full pool; 2/8 node(s) "
                                                    "passed the independent target")});
}

// Each target stores its running marker before its probe's result; a probe that raises ends as
// "core"/"probe_exception" and the others go on.
TEST_F(DelayBatchTest, StoresTheRunningMarkerFirstAndTurnsARaisedProbeIntoAResult) {
    script(PAGE, QStringLiteral("n0"), RAISE);
    script(PAGE, QStringLiteral("n1"), ms(80));
    const std::vector<Delay> stored = run(onPage(3), SHARED);
    ASSERT_EQ(stored.size(), 6u);
    QHash<QString, int> markerAt;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i].value == 0) {
            markerAt.insert(stored[i].name, static_cast<int>(i));
        } else {
            EXPECT_LT(markerAt.value(stored[i].name, 99), static_cast<int>(i)) << stored[i].name.toStdString();
        }
    }
    const auto results = last(stored);
    EXPECT_EQ(results[QStringLiteral("n0")], (Delay{.name = QStringLiteral("n0"), .url = PAGE, .value = std::nullopt,
                                                    .phase = QStringLiteral("core"), .err = QStringLiteral("probe_exception")}));
    EXPECT_EQ(results[QStringLiteral("n1")].value, 80);
    EXPECT_EQ(results[QStringLiteral("n2")].err, QStringLiteral("core_silent"));
    EXPECT_EQ(callsTo(SHARED), 0u);
}

// The batch ends after the primary pass whenever the cross-check has nothing to settle or may
// not run; the primary results stay and nothing is logged.
TEST_F(DelayBatchTest, NoCrossCheckUnlessEveryResultFailedOrNoneWithAPageAndALimit) {
    struct Case {
        const char* name;
        std::vector<Outcome> primary;  // n0, n1, n2 on the page
        std::optional<QString> shared;
        int limit;
        std::size_t sharedCalls;
    };
    const Case cases[] = {
        {"one target passes", {ms(-1), ms(40), ms(0)}, SHARED, 8, 0},
        {"no independent page", {ms(-1), ms(-1), ms(-1)}, std::nullopt, 8, 0},
        {"an empty independent page", {ms(-1), ms(-1), ms(-1)}, QString(), 8, 0},
        {"silent core: nothing failed", {NONE, NONE, NONE}, SHARED, 8, 0},
        {"negative limit", {ms(-1), ms(-1), ms(-1)}, SHARED, -1, 0},
        {"zero limit", {ms(-1), ms(-1), ms(-1)}, SHARED, 0, 0},
        {"none passes the independent page", {ms(-1), RAISE, ms(0)}, SHARED, 8, 2},
        {"limit one checks the first failure", {ms(-1), ms(-1), ms(-1)}, SHARED, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe = std::make_shared<ProbeScript>();
        log.lines.clear();
        for (std::size_t i = 0; i < c.primary.size(); ++i) {
            script(PAGE, QStringLiteral("n%1").arg(i), c.primary[i]);
        }
        script(SHARED, QStringLiteral("n1"), ms(35));  // only reached past the first failure
        const std::vector<Delay> stored = run(onPage(3), c.shared, c.limit);
        EXPECT_EQ(stored.size(), 6u);
        EXPECT_EQ(callsTo(SHARED), c.sharedCalls);
        EXPECT_TRUE(log.lines.isEmpty());
    }
}

// No targets: nothing probed, nothing stored.
TEST_F(DelayBatchTest, AnEmptyListProbesAndStoresNothing) {
    EXPECT_TRUE(run({}, SHARED).empty());
    EXPECT_TRUE(probe->calls.empty());
}

}  // namespace delay_batch_test
