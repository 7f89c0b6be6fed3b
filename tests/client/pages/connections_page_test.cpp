// The connections page's state over the test core: the refresh cycle on the manual clock (after
// the first frame, then one second after each answer, never two at once, ended with the page),
// closing one or all with a refresh each, a search typed while a refresh waits, answers that
// are empty, late or unreadable, and the page's filters.

#include <gtest/gtest.h>

#include <QtCore/QPointer>

#include <memory>

#include "client/core/core_controller_fixture.h"
#include "l10n/app_localizations.h"
#include "pages/connections/connections_view_model.h"
#include "traffic_fixtures.h"

namespace {

using namespace std::chrono_literals;
using namespace traffic_fixtures;
using Json = TestCore::Json;

constexpr auto FRAME = 16ms;

Json answerOf(const std::vector<TrackerInfo>& infos) {
    Json list = Json::array();
    for (const TrackerInfo& info : infos) {
        list.push_back(record::toJson(info));
    }
    return Json{{"data", Json{{"connections", list}}.dump()}};
}

class ConnectionsPageTest : public CoreControllerTest {
protected:
    void SetUp() override {
        CoreControllerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        answers({answerOf({connection(QStringLiteral("c1"))})});
        ASSERT_TRUE(startCoreAndWaitAttached());
    }
    void TearDown() override {
        page.reset();
        CoreControllerTest::TearDown();
    }

    // The core answers getConnections with `list`, one per request, the last repeating.
    void answers(std::vector<Json> list) { core.setAnswer("getConnections", Json(std::move(list))); }
    void open() {
        page = std::make_unique<ConnectionsViewModel>(ConnectionsViewModel::Services{
            .clock = clock,
            .texts = texts,
            .log = logSink,
            .getConnections = [this] { return controller->getConnections(); },
            .closeConnection = [this](QString id) { controller->closeConnection(std::move(id)); },
            .closeConnections = [this] { controller->closeConnections(); },
            // A frame every 16 ms of the manual clock.
            .afterFrame = [this] { return clock.sleepFor(FRAME); },
        });
    }
    std::size_t refreshes() { return core.requests("getConnections").size(); }
    QStringList shownIds() {
        QStringList ids;
        for (const TrackerInfo& info : page->rows()->rows()) {
            ids << info.id;
        }
        return ids;
    }
    // Waits until the shown ids are `ids`.
    bool shows(const QStringList& ids) {
        return waitUntil([&] { return shownIds() == ids; });
    }

    AppLocalizations texts;
    std::unique_ptr<ConnectionsViewModel> page;
};

TEST_F(ConnectionsPageTest, RefreshesAfterTheFrameThenASecondAfterEachAnswerUntilThePageGoes) {
    answers({answerOf({connection(QStringLiteral("c1"))}), Json{{"delayMs", 2000}, {"data", answerOf({connection(QStringLiteral("c1")), connection(QStringLiteral("c2"))})["data"]}},
             answerOf({connection(QStringLiteral("c3"))})});
    open();
    EXPECT_EQ(refreshes(), 0u);
    clock.advance(FRAME);
    ASSERT_TRUE(shows({"c1"}));
    EXPECT_EQ(refreshes(), 1u);

    // One second after the answer, at the end of the next frame.
    clock.advance(1s - 1ms);
    clock.advance(FRAME);
    EXPECT_EQ(refreshes(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(core.waitForRequests("getConnections", 2));

    // An answer held back: however far the clock moves, no second periodic request meanwhile.
    clock.advance(5s);
    ASSERT_TRUE(shows({"c1", "c2"}));
    EXPECT_EQ(refreshes(), 2u);
    clock.advance(1s + FRAME);
    ASSERT_TRUE(shows({"c3"}));
    EXPECT_EQ(refreshes(), 3u);

    // Leaving the page ends the cycle.
    page.reset();
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes(), 3u);
}

TEST_F(ConnectionsPageTest, ClosingOneOrAllSendsTheRequestThenOneRefresh) {
    open();
    clock.advance(FRAME);
    ASSERT_TRUE(shows({"c1"}));

    answers({answerOf({})});
    page->closeConnection(QStringLiteral("c1"));
    ASSERT_TRUE(core.waitForRequests("getConnections", 2));
    ASSERT_TRUE(core.waitForRequests("closeConnection", 1));
    EXPECT_EQ(core.requests("closeConnection").front().value("data", Json()), Json("c1"));
    ASSERT_TRUE(shows({}));
    EXPECT_TRUE(page->empty());

    // The sweep works with nothing shown as well.
    page->closeAll();
    ASSERT_TRUE(core.waitForRequests("closeConnections", 1));
    ASSERT_TRUE(core.waitForRequests("getConnections", 3));
    EXPECT_EQ(refreshes(), 3u);
}

TEST_F(ConnectionsPageTest, ASearchTypedWhileARefreshWaitsStaysInForce) {
    answers({Json{{"delayMs", 500}, {"data", answerOf({connection(QStringLiteral("c1")), connection(QStringLiteral("c2"), {QStringLiteral("JP")})})["data"]}}});
    open();
    clock.advance(FRAME);
    ASSERT_TRUE(core.waitForRequests("getConnections", 1));
    page->setKeywords({QStringLiteral("JP")});
    ASSERT_TRUE(shows({"c2"}));
    EXPECT_EQ(page->state().trackerInfos.size(), 2u);
    EXPECT_EQ(page->state().keywords, std::vector<QString>{QStringLiteral("JP")});
}

TEST_F(ConnectionsPageTest, EmptyLateAndUnreadableAnswers) {
    answers({answerOf({connection(QStringLiteral("c1"))}), Json{{"data", "[1, 2]"}}, Json{{"data", ""}},
             answerOf({connection(QStringLiteral("c4"))}), Json{{"silent", true}}, answerOf({connection(QStringLiteral("c5"))})});
    open();
    clock.advance(FRAME);
    ASSERT_TRUE(shows({"c1"}));

    // Not a map: logged, the list stays, the next refresh a second later.
    clock.advance(1s + FRAME);
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(logs.begin(), logs.end(), [](const auto& line) {
            return line.first == LogLevel::warning && line.second.startsWith(QStringLiteral("[connections] refresh failed: "));
        });
    }));
    EXPECT_EQ(shownIds(), QStringList{"c1"});
    clock.advance(1s + FRAME);

    // An empty answer empties the list.
    ASSERT_TRUE(shows({}));
    EXPECT_TRUE(page->empty());
    clock.advance(1s + FRAME);
    ASSERT_TRUE(shows({"c4"}));

    // No answer at all: the request's own limit ends it as an empty list, and the cycle goes on.
    clock.advance(1s + FRAME);
    ASSERT_TRUE(core.waitForRequests("getConnections", 5));
    clock.advance(181s);
    ASSERT_TRUE(shows({}));
    clock.advance(1s + FRAME);
    EXPECT_TRUE(shows({"c5"}));
}

TEST_F(ConnectionsPageTest, KeywordsAndQueryFilterTheShownConnections) {
    TrackerInfo bare = connection(QStringLiteral("c2"), {QStringLiteral("JP")});
    bare.metadata.host.clear();
    bare.metadata.process.clear();
    bare.metadata.destinationIP = QStringLiteral("9.9.9.9");
    answers({answerOf({connection(QStringLiteral("c1")), bare})});
    open();
    clock.advance(FRAME);
    ASSERT_TRUE(shows({"c1", "c2"}));

    const struct {
        QStringList keywords;
        QString query;
        QStringList shown;
    } cases[] = {
        {{"HK 01"}, "", {"c1"}},
        {{"HK 01", "JP"}, "", {}},
        {{"app.exe"}, "", {"c1"}},
        {{}, " TCP ", {"c1", "c2"}},
        {{}, "9.9.9", {"c2"}},
        {{}, " 9.9.9 ", {}},
        {{}, "hk 01", {"c1"}},
        {{}, "", {"c1", "c2"}},
    };
    for (const auto& c : cases) {
        page->setKeywords(c.keywords);
        page->search(c.query);
        EXPECT_EQ(shownIds(), c.shown) << c.keywords.join(u',').toStdString() << " / " << c.query.toStdString();
    }
}

}  // namespace
