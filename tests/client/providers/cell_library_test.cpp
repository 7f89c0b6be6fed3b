/*
 * Exercises the cell library with small cells of its own: which writes notify, who is told, and
 * when a cell is dropped and built again. The providers are shared constants, while the values
 * live in a container, so each test makes its own and starts clean. A write goes in through
 * notifier, passes through computed cells where there are any, and comes out at watch or listen
 * callbacks. Unless it is kept, a cell lives only while something observes it, so the scope and
 * reset order of subscriptions decide many of the results.
 */
#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../../support/harness.h"
#include "providers/async_value.h"
#include "providers/cell_holder.h"
#include "providers/computed.h"
#include "providers/container.h"

namespace {

// The defaulted comparison lets a cell see that a newly built Point with the same fields is no
// change.
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

class PointCell : public Cell<Point> {};
class RealCell : public Cell<double> {};
class VectorCell : public Cell<std::vector<int>> {};
class QListCell : public Cell<QList<int>> {};
// Holds the same type as VectorCell but compares the elements: setting an equal list is silent
// here and notifies there.
class ComparedListCell : public Cell<std::vector<int>, ElementEquality> {};
class OptionalCell : public Cell<std::optional<Point>> {};
class IdCell : public Cell<std::optional<qint64>> {};

class FlagCell : public Cell<bool> {
public:
    // The family hands its argument to this constructor. The key is public so that a test can see
    // which argument a cell was built with.
    explicit FlagCell(QString key) : key(std::move(key)) {}
    QString key;
};

const auto pointProvider = makeProvider<PointCell>(QStringLiteral("pointProvider"));
// The same cell type as above, but this one stays in its container with nobody observing it.
const auto keptPointProvider = makeProvider<PointCell>(QStringLiteral("keptPointProvider"), CellLifetime::kept);
const auto realProvider = makeProvider<RealCell>(QStringLiteral("realProvider"));
const auto vectorProvider = makeProvider<VectorCell>(QStringLiteral("vectorProvider"));
const auto qlistProvider = makeProvider<QListCell>(QStringLiteral("qlistProvider"));
const auto comparedListProvider = makeProvider<ComparedListCell>(QStringLiteral("comparedListProvider"));
const auto optionalProvider = makeProvider<OptionalCell>(QStringLiteral("optionalProvider"));
const auto idProvider = makeProvider<IdCell>(QStringLiteral("idProvider"));
const Family<QString, FlagCell> isUpdatingProvider(QStringLiteral("isUpdatingProvider"));

// Counts notifications of one cell while it lives.
template <typename N>
struct Counter {
    // The callback holds this, so a Counter must stay where it was built for as long as it is
    // subscribed.
    Counter(ProviderContainer& container, const Provider<N>& provider)
        : subscription(container.watch(provider, [this] { ++count; })) {}
    // Declared before the subscription on purpose: it is set to 0 before callbacks can come, and
    // it is still there when the subscription ends.
    int count = 0;
    Subscription subscription;
};

TEST(CellLibrary, onlyDifferingValuesNotify) {
    ProviderContainer container;
    Counter points(container, pointProvider);
    Counter reals(container, realProvider);
    Counter vectors(container, vectorProvider);
    Counter qlists(container, qlistProvider);
    Counter compared(container, comparedListProvider);

    container.notifier(pointProvider).setValue(Point{});  // equal by fields
    container.notifier(pointProvider).setValue(Point{1, 0});
    EXPECT_EQ(points.count, 1);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.0 equals the starting value and is silent. NaN differs even from itself, so both NaN
    // writes notify, which makes 2.
    container.notifier(realProvider).setValue(0.0);
    container.notifier(realProvider).setValue(nan);
    container.notifier(realProvider).setValue(nan);
    EXPECT_EQ(reals.count, 2);

    container.notifier(vectorProvider).setValue({});  // a new list, even an equal one
    EXPECT_EQ(vectors.count, 1);

    // Setting the same shared list twice notifies once. A list built separately with equal
    // elements counts as another one, which makes 2.
    QList<int> shared{1, 2};
    container.notifier(qlistProvider).setValue(shared);
    container.notifier(qlistProvider).setValue(shared);  // the same list again
    container.notifier(qlistProvider).setValue(QList<int>{1, 2});
    EXPECT_EQ(qlists.count, 2);

    // The empty list equals the starting one by its elements, so only {1} notifies.
    container.notifier(comparedListProvider).setValue({});
    container.notifier(comparedListProvider).setValue({1});
    EXPECT_EQ(compared.count, 1);
}

TEST(CellLibrary, listenersReceivePreviousAndNext) {
    ProviderContainer container;
    std::vector<std::pair<Point, Point>> seen;
    auto subscription = container.listen(pointProvider, [&](const Point& previous, const Point& next) {
        seen.emplace_back(previous, next);
    });
    // Each update receives the current value: the second starts from {1, 0}, not from {0, 0}, and
    // so ends at {1, 5}.
    container.notifier(pointProvider).update([](Point p) { return Point{p.x + 1, p.y}; });
    container.notifier(pointProvider).update([](Point p) { return Point{p.x, p.y + 5}; });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(Point{0, 0}, Point{1, 0}));
    EXPECT_EQ(seen[1], std::make_pair(Point{1, 0}, Point{1, 5}));
}

TEST(CellLibrary, updateReturningNoneKeepsTheValueButAssigningNoneClears) {
    ProviderContainer container;
    Counter counter(container, optionalProvider);
    auto& cell = container.notifier(optionalProvider);
    cell.setValue(Point{2, 3});
    // From update, none means "leave it as it is", so it cannot clear an optional cell. That takes
    // setValue, and the two notices are the one for {2, 3} and the one for clearing.
    cell.update([](const std::optional<Point>&) -> std::optional<Point> { return std::nullopt; });
    EXPECT_EQ(cell.value(), (Point{2, 3}));
    cell.setValue(std::nullopt);
    EXPECT_FALSE(cell.value().has_value());
    EXPECT_EQ(counter.count, 2);
}

TEST(CellLibrary, familyMembersWithEqualArgumentsAreOneCell) {
    ProviderContainer container;
    auto first = isUpdatingProvider(QStringLiteral("sub-1"));
    auto second = isUpdatingProvider(QStringLiteral("sub-1"));
    EXPECT_EQ(first.name, QStringLiteral("isUpdatingProvider(sub-1)"));
    Counter counter(container, first);
    container.notifier(second).setValue(true);
    EXPECT_EQ(counter.count, 1);
    // Equal arguments give the very same cell object, not two cells with equal values.
    EXPECT_EQ(&container.notifier(first), &container.notifier(second));
    EXPECT_EQ(container.notifier(first).key, QStringLiteral("sub-1"));
    EXPECT_NE(&container.notifier(first), &container.notifier(isUpdatingProvider(QStringLiteral("sub-2"))));
}

TEST(CellLibrary, droppedCellComesBackFromItsSeedAndKeptCellsStay) {
    ProviderContainer container({overrideWithValue(pointProvider, Point{7, 7})});
    {
        auto watching = container.watch(pointProvider, [] {});
        container.notifier(pointProvider).setValue(Point{1, 1});
        // Nobody ever watches this cell, yet its value must outlast the block and the turns of the
        // loop below.
        container.notifier(keptPointProvider).setValue(Point{4, 4});
    }
    // The cell goes as soon as its last subscription ends, without a turn of the event loop. The
    // read then builds it again from the override, so {1, 1} is lost and {7, 7} is back.
    EXPECT_FALSE(container.contains(pointProvider.name));
    EXPECT_EQ(container.read(pointProvider), (Point{7, 7}));

    // A plain read does not keep an unkept cell past the next turn of the loop.
    EXPECT_TRUE(waitUntil([&] { return !container.contains(pointProvider.name); }));
    // One more turn, so that a drop still waiting in the queue would have its chance to hit the
    // kept cell.
    QCoreApplication::processEvents();
    EXPECT_TRUE(container.contains(keptPointProvider.name));
    EXPECT_EQ(container.read(keptPointProvider), (Point{4, 4}));
}

TEST(CellLibrary, computedCellOverOneFieldIgnoresTheOthers) {
    ProviderContainer container;
    int computations = 0;
    const auto doubledX = makeComputedProvider<int>(QStringLiteral("doubledXProvider"), [&](ComputeScope& scope) {
        ++computations;
        return 2 * scope.select(pointProvider, [](const Point& p) { return p.x; });
    });
    Counter counter(container, doubledX);
    // Watching computes the value at once, without waiting for a first read, and that alone does
    // not count as a notice.
    EXPECT_EQ(computations, 1);

    // Only y changes, and the selected x stays 0, so the function does not even run again.
    container.notifier(pointProvider).setValue(Point{0, 9});
    EXPECT_EQ(computations, 1);
    EXPECT_EQ(counter.count, 0);

    // Now x goes from 0 to 3: one more computation, and the result moves from 0 to 6.
    container.notifier(pointProvider).setValue(Point{3, 9});
    EXPECT_EQ(computations, 2);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(container.read(doubledX), 6);
    // The input stays observed while the computed cell lives, so it is not dropped.
    QCoreApplication::processEvents();
    EXPECT_TRUE(container.contains(pointProvider.name));
}

TEST(CellLibrary, computedCellOverWholeCellsRecomputesOnEveryChange) {
    ProviderContainer container;
    const auto sum = makeComputedProvider<int>(QStringLiteral("sumProvider"), [](ComputeScope& scope) {
        Point p = scope.watch(pointProvider);
        return p.x + p.y;
    });
    std::vector<int> seen;
    auto subscription = container.listen(sum, [&](const int&, const int& next) { seen.push_back(next); });
    container.notifier(pointProvider).setValue(Point{1, 2});
    container.notifier(pointProvider).setValue(Point{2, 1});  // same sum: recomputed, nobody told
    container.notifier(pointProvider).setValue(Point{2, 2});
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

TEST(CellLibrary, listenersGoneOrAddedDuringANotificationMissItAndTheNextReachesTheLiving) {
    ProviderContainer container;
    std::vector<QString> heard;
    // Both are declared before the first watcher because its callback reaches them by reference,
    // and one of them has yet to be filled when that watcher is made.
    Subscription second;
    Subscription added;
    auto first = container.watch(pointProvider, [&] {
        heard.push_back(QStringLiteral("first"));
        second.reset();
        // Without this check, the second notification would replace the added listener with a new
        // one that misses that round too.
        if (!added.active()) {
            added = container.watch(pointProvider, [&] { heard.push_back(QStringLiteral("added")); });
        }
    });
    second = container.watch(pointProvider, [&] { heard.push_back(QStringLiteral("second")); });
    auto third = container.watch(pointProvider, [&] { heard.push_back(QStringLiteral("third")); });

    // The first listener ends the second before its turn and adds a new one too late for this
    // round, so only first and third are heard.
    container.notifier(pointProvider).setValue(Point{1, 1});
    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("third")}));
    heard.clear();
    container.notifier(pointProvider).setValue(Point{2, 2});
    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("third"), QStringLiteral("added")}));

    // Once every registration is gone, the cell is unobserved and goes.
    first.reset();
    third.reset();
    added.reset();
    // The cell goes only because each registration has ended: first, third and added here, and
    // second inside the callback.
    EXPECT_FALSE(container.contains(pointProvider.name));
}

TEST(CellLibrary, computedCellFollowsTheInputsOfItsLastComputationOnly) {
    ProviderContainer container;
    const auto chosen = makeComputedProvider<int>(QStringLiteral("chosenProvider"), [](ComputeScope& scope) {
        // The kept cell's x picks the input: 0 takes y of the point, above 0 takes the id or -1
        // when there is none, and below 0 throws.
        const int which = scope.watch(keptPointProvider).x;
        if (which < 0) {
            throw std::runtime_error("no input for a negative choice");
        }
        return which == 0 ? scope.watch(pointProvider).y : scope.watch(idProvider).value_or(-1);
    });
    std::vector<int> seen;
    auto subscription = container.listen(chosen, [&](const int&, const int& next) { seen.push_back(next); });
    // With x at 0 the choice is the point's y, so the result moves from 0 to 5.
    container.notifier(pointProvider).setValue(Point{0, 5});
    EXPECT_TRUE(container.contains(pointProvider.name));

    // Switching inputs lets the old one go and follows the new one, computation after computation.
    container.notifier(keptPointProvider).setValue(Point{1, 0});
    EXPECT_FALSE(container.contains(pointProvider.name));
    // The switch to x = 1 gave -1, as the id was still none. These two writes are heard only if
    // the new input is observed after the switch and again after the recomputation.
    container.notifier(idProvider).setValue(7);
    container.notifier(idProvider).setValue(8);
    EXPECT_EQ(seen, (std::vector<int>{5, -1, 7, 8}));

    // A computation that fails keeps the inputs of the last one that succeeded: the choice is
    // still followed.
    EXPECT_THROW(container.notifier(keptPointProvider).setValue(Point{-1, 0}), std::runtime_error);
    // The point cell was dropped at the switch, so it is built afresh with y = 0. That is why the
    // last value is 0 and not the earlier 5.
    container.notifier(keptPointProvider).setValue(Point{0, 0});
    EXPECT_EQ(seen, (std::vector<int>{5, -1, 7, 8, 0}));
}

// A stream driven by hand.
struct ManualStream {
    std::function<void(int)> onValue;
    std::function<void(QString)> onError;
    int starts = 0;
    bool running = false;
};

// The provider builds the cell itself, so a test hands over its stream through this pointer. It
// must be set before the cell starts its source and stay valid until the cell is gone, because
// stopping writes through it.
ManualStream* activeStream = nullptr;

class NumbersCell : public StreamCell<int> {
protected:
    StreamSource<int> source() override {
        return {[](std::function<void(int)> onValue, std::function<void(QString)> onError) {
            activeStream->onValue = std::move(onValue);
            activeStream->onError = std::move(onError);
            ++activeStream->starts;
            activeStream->running = true;
            // The source's side of the contract: the returned subscription carries the stop
            // action, which runs when the cell lets it go.
            return Subscription([] { activeStream->running = false; });
        }};
    }
};

TEST(CellLibrary, streamCellLoadsThenCarriesDataAndKeepsItOnError) {
    ManualStream stream;
    activeStream = &stream;
    const auto numbersProvider = makeProvider<NumbersCell>(QStringLiteral("numbersProvider"));
    {
        // The inner block ends the container, and with it the running stream, before the pointer
        // is cleared below.
        ProviderContainer container;
        std::vector<AsyncValue<int>> seen;
        auto subscription = container.listen(numbersProvider, [&](const auto&, const auto& next) { seen.push_back(next); });
        EXPECT_TRUE(container.read(numbersProvider).isLoading());
        // While nothing has arrived, current() gives a plain 0 in place of a value, so callers
        // need not check for loading.
        EXPECT_EQ(container.notifier(numbersProvider).current(), 0);

        // Three events make two notices: the value 5, and then the error, which still carries that
        // 5 so a reader keeps something to show.
        stream.onValue(5);
        stream.onValue(5);  // a confirming equal value tells nobody
        stream.onError(QStringLiteral("disk gone"));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], AsyncValue<int>::data(5));
        EXPECT_TRUE(seen[1].hasError());
        EXPECT_EQ(seen[1].value, 5);
        EXPECT_EQ(container.notifier(numbersProvider).current(), 5);

        subscription.reset();
        EXPECT_FALSE(stream.running);  // dropped when unobserved, its stream with it
        // Reading again builds a new cell: it starts the stream a second time and is loading once
        // more, with no memory of the 5.
        EXPECT_TRUE(container.read(numbersProvider).isLoading());
        EXPECT_EQ(stream.starts, 2);
    }
    EXPECT_FALSE(stream.running);
    activeStream = nullptr;
}

TEST(CellLibrary, holderShowsIdsAsTextAndFollowsTheCell) {
    // The id is 2^53 + 1, the first whole number a double cannot hold. As a number in QML it would
    // turn into ...992, so it travels as text.
    ProviderContainer container({overrideWithValue(idProvider, std::optional<qint64>{9007199254740993})});
    auto holder = CellHolder::hold(container, idProvider, [](const std::optional<qint64>& id) { return idToVariant(id); });
    int changed = 0;
    QObject::connect(holder.get(), &CellHolder::valueChanged, [&] { ++changed; });
    EXPECT_EQ(holder->value(), QVariant(QStringLiteral("9007199254740993")));
    container.notifier(idProvider).setValue(std::nullopt);
    // None becomes an invalid QVariant and not an empty text, so the two can be told apart.
    EXPECT_FALSE(holder->value().isValid());
    EXPECT_EQ(changed, 1);
    // Gives the loop a turn, in which a cell that was merely read would be dropped.
    QCoreApplication::processEvents();
    EXPECT_TRUE(container.contains(idProvider.name));  // the holder observes it
    // Reads by property name, the way QML does, and not through the C++ getter used above.
    EXPECT_EQ(holder->property("value"), QVariant());
}

}  // namespace
