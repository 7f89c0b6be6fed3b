/*
 * Covers the plain C++ models behind navigation and dialogs, with no window involved. The route
 * stack and the list model are driven directly, and the message bar queue runs on a manual clock
 * so that its timing is exact. For the dialog service the test plays the host: it attaches,
 * catches each routeRequested signal, and answers with the id that the signal carried. An answer
 * resumes the waiting coroutine, whose result the test then reads.
 */
#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include "common/clock.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "widgets/list_input_model.h"
#include "widgets/message_bar_queue.h"
#include "widgets/qml_dialog_service.h"
#include "widgets/route_stack.h"

namespace {

using namespace std::chrono_literals;

TEST(RouteStack, NamesDepthAndTheWayBack) {
    RouteStack stack;
    EXPECT_FALSE(stack.canPop());
    const int page = stack.push(QStringLiteral("page"));
    stack.push(QStringLiteral("dialog"));
    const int sheet = stack.push(QStringLiteral("sheet"));
    EXPECT_EQ(stack.depth(), 3);
    EXPECT_EQ(stack.names(), (QStringList{"page", "dialog", "sheet"}));
    EXPECT_TRUE(stack.canPop());

    EXPECT_EQ(stack.idAt(2), sheet);
    // Indexes count from the bottom starting at 0, so with three routes 2 is the top and 3 is out
    // of range, which gives -1 rather than failing.
    EXPECT_EQ(stack.idAt(3), -1);
    // Takes out just the route directly under the top. The top route keeps its id, so whoever
    // holds that id can still refer to it.
    stack.removeBelowTop();
    EXPECT_EQ(stack.names(), (QStringList{"page", "sheet"}));
    EXPECT_EQ(stack.topId(), sheet);

    stack.push(QStringLiteral("other"));
    // The stack is page, sheet, other at this point, so two routes are removed and returned. A
    // second call finds only the first route and returns an empty list.
    EXPECT_EQ(stack.popToFirst().size(), 2);
    EXPECT_EQ(stack.names(), QStringList{"page"});
    EXPECT_EQ(stack.topId(), page);
    EXPECT_FALSE(stack.canPop());
    EXPECT_TRUE(stack.popToFirst().isEmpty());
}

class MessageBarQueueTest : public ::testing::Test {
protected:
    ManualClock clock;
    // The queue is built from the clock, so the clock must be declared first to be constructed
    // earlier and destroyed later.
    MessageBarQueue bars{clock};
    QString shown() const { return bars.current().value(QStringLiteral("text")).toString(); }
};

TEST_F(MessageBarQueueTest, BarsShowOneAtATimeForTheirDuration) {
    bars.setHostAttached(true);
    bars.show({QStringLiteral("Copied"), 1000ms, QColor(0xFF66BB6A), 10});
    // Without a duration the queue applies its default, which the steps of 2999 ms and 1 ms below
    // pin at 3000 ms.
    bars.show({QStringLiteral("Second"), std::nullopt, std::nullopt, std::nullopt});
    bars.show({QStringLiteral("Long"), 6000ms, std::nullopt, std::nullopt});
    EXPECT_EQ(shown(), QStringLiteral("Copied"));
    EXPECT_EQ(bars.current().value(QStringLiteral("color")).value<QColor>(), QColor(0xFF66BB6A));
    EXPECT_EQ(bars.current().value(QStringLiteral("radius")).toDouble(), 10.0);
    // The bar on display is not counted: three were queued, one shows, two wait.
    EXPECT_EQ(bars.waiting(), 2);

    // A bar's time starts when it appears, not when it was queued. Copied runs from 0 to 1000 ms,
    // Second to 4000 ms and Long to 10000 ms.
    clock.advance(999ms);
    EXPECT_EQ(shown(), QStringLiteral("Copied"));
    clock.advance(1ms);
    EXPECT_EQ(shown(), QStringLiteral("Second"));  // it waited its turn
    EXPECT_FALSE(bars.current().value(QStringLiteral("color")).value<QColor>().isValid());
    clock.advance(2999ms);
    EXPECT_EQ(shown(), QStringLiteral("Second"));
    clock.advance(1ms);
    EXPECT_EQ(shown(), QStringLiteral("Long"));
    clock.advance(5999ms);
    EXPECT_TRUE(bars.showing());
    clock.advance(1ms);
    EXPECT_FALSE(bars.showing());
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(MessageBarQueueTest, WithoutAHostNothingShows) {
    // A bar sent while no host is attached is dropped, not kept, which is why attaching one
    // afterwards still shows nothing.
    bars.show({QStringLiteral("Lost"), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(bars.showing());
    bars.setHostAttached(true);
    EXPECT_FALSE(bars.showing());
    bars.showText(QStringLiteral("Here"));
    EXPECT_TRUE(bars.showing());
    // Detaching ends the bar on display and its timer too; a timer left behind would show up in
    // the count below.
    bars.setHostAttached(false);
    EXPECT_FALSE(bars.showing());
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(ListInputModel, EditsACopyAndResetsToIt) {
    ListInputModel model;
    // The tester listens to the model's signals for the rest of the test and aborts on a breach of
    // the item model contract, such as rows changing without the matching begin and end calls.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setItems({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_FALSE(model.changed());

    EXPECT_TRUE(model.taken(QStringLiteral("a")));
    EXPECT_FALSE(model.add(QStringLiteral("a")));
    EXPECT_TRUE(model.add(QStringLiteral("c")));
    EXPECT_TRUE(model.edit(0, QStringLiteral("a")));  // its own text is no clash
    EXPECT_FALSE(model.edit(0, QStringLiteral("b")));
    EXPECT_EQ(model.items(), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(model.changed());

    model.toggleSelected(0);
    // The second argument is the index the item ends up at: moving 0 to 2 turns a, b, c into b, c,
    // a. Selection belongs to the item, so it travels along with a in both moves.
    model.move(0, 2);
    EXPECT_EQ(model.items(), (QStringList{"b", "c", "a"}));
    EXPECT_TRUE(model.data(model.index(2), ListInputModel::SelectedRole).toBool());
    model.move(2, 1);
    EXPECT_EQ(model.items(), (QStringList{"b", "a", "c"}));
    EXPECT_TRUE(model.data(model.index(1), ListInputModel::SelectedRole).toBool());

    EXPECT_FALSE(model.leave());  // the first leave only clears the selection
    EXPECT_EQ(model.selectedCount(), 0);
    EXPECT_TRUE(model.leave());

    model.selectAll();
    EXPECT_EQ(model.selectedCount(), 3);
    model.deleteSelected();
    EXPECT_EQ(model.rowCount(), 0);
    // Goes back to the list given to setItems, so c, which was added later, does not return.
    model.reset();
    EXPECT_EQ(model.items(), (QStringList{"a", "b"}));
    EXPECT_FALSE(model.changed());
}

QCoro::Task<void> chooseInto(QmlDialogService* service, OptionsRequest request, std::optional<OptionsResult>* out) {
    *out = co_await service->showOptions(std::move(request));
}

QCoro::Task<void> extendInto(QmlDialogService* service, std::optional<std::optional<QVariant>>* out) {
    *out = co_await service->showExtend(ExtendRequest{});
}

TEST(QmlDialogServiceRoutes, OptionsTellTheNoneOptionFromADismissal) {
    QmlDialogService service;
    service.setHostAttached(true);
    QSignalSpy asked(&service, &QmlDialogService::routeRequested);
    // The first option is a null QVariant, a genuine choice that has no value. Current is the
    // value "en", which the request reports to the host as index 1.
    const OptionsRequest request{QStringLiteral("Language"), {QVariant(), QStringLiteral("en"), QStringLiteral("zh_CN")},
                                 {QStringLiteral("Follow system"), QStringLiteral("English"), QStringLiteral("中文")},
                                 QStringLiteral("en")};
    struct Case {
        QVariant answer;
        bool chosen;
        std::optional<QVariant> value;
    };
    // The first and last cases both carry no value and differ only in `chosen`: index 0 picks the
    // null option, while an invalid answer means the route was dismissed.
    const Case cases[] = {
        {QVariantMap{{"index", 0}}, true, std::nullopt},
        {QVariantMap{{"index", 2}}, true, QStringLiteral("zh_CN")},
        {QVariant(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<OptionsResult> result;
        // The signal goes out before the coroutine first suspends, so the request can be taken
        // from the spy on the next lines without waiting.
        chooseInto(&service, request, &result);
        ASSERT_FALSE(asked.isEmpty());
        const auto args = asked.takeLast();
        EXPECT_EQ(args.at(1).toMap().value("kind"), QStringLiteral("options"));
        EXPECT_EQ(args.at(1).toMap().value("current"), 1);
        service.finishDialog(args.at(0).toInt(), c.answer);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->chosen, c.chosen);
        EXPECT_EQ(result->value, c.value);
    }
}

TEST(QmlDialogServiceRoutes, AHostThatGoesEndsItsRoutesWithNone) {
    QmlDialogService service;
    EXPECT_THROW(runTask(service.showExtend(ExtendRequest{})), NoNavigatorError);
    service.setHostAttached(true);
    QSignalSpy asked(&service, &QmlDialogService::routeRequested);
    std::optional<std::optional<QVariant>> result;
    extendInto(&service, &result);
    ASSERT_EQ(asked.size(), 1);
    // Detaching must settle open routes, otherwise their callers would stay suspended. The result
    // arrives within this call, with an outer value that holds none.
    service.setHostAttached(false);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    service.finishDialog(asked.at(0).at(0).toInt(), 5);  // too late: nothing left to answer
}

TEST(QmlDialogServiceRoutes, InputValidatorAnswersTheHost) {
    QmlDialogService service;
    service.setHostAttached(true);
    QSignalSpy asked(&service, &QmlDialogService::routeRequested);
    InputRequest request{QStringLiteral("Name"), QStringLiteral("x"), QStringLiteral("Value"), QStringLiteral("backup.zip"),
                         [](const QString& text) { return text.endsWith(QStringLiteral(".zip")) ? QString() : QStringLiteral("zip only"); }};
    // The task is kept so that its value can be collected at the end, after the host has validated
    // and answered by id.
    auto task = service.showInput(std::move(request));
    ASSERT_EQ(asked.size(), 1);
    const int id = asked.at(0).at(0).toInt();
    EXPECT_EQ(asked.at(0).at(1).toMap().value("resetValue"), QStringLiteral("backup.zip"));
    EXPECT_EQ(service.validateInput(id, QStringLiteral("a.txt")), QStringLiteral("zip only"));
    EXPECT_EQ(service.validateInput(id, QStringLiteral("a.zip")), QString());
    service.finishDialog(id, QStringLiteral("a.zip"));
    EXPECT_EQ(runTask(std::move(task)), std::optional<std::optional<QString>>(QStringLiteral("a.zip")));
}

}  // namespace
