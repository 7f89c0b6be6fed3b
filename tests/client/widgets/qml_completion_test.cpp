// A view model's completion as the screens wait on it: a promise over it settles when the work
// ends, and one made after the end settles at once.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtQml/QJSEngine>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "support/harness.h"
#include "widgets/qml_completion.h"

namespace {

using namespace std::chrono_literals;

QCoro::Task<void> waitFor(bool* release) {
    while (!*release) {
        co_await QCoro::sleepFor(1ms);
    }
}

TEST(QmlCompletion, APromiseOverItSettlesWhenTheWorkEnds) {
    QJSEngine engine;
    QObject owner;
    bool release = false;
    QPointer<QmlCompletion> done = QmlCompletion::after(waitFor(&release), &owner);
    engine.globalObject().setProperty(QStringLiteral("work"), engine.newQObject(done));
    const QJSValue result = engine.evaluate(QStringLiteral("var settled = 0; Promise.resolve(work).then(() => settled += 1);"));
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    const auto settled = [&engine] { return engine.globalObject().property(QStringLiteral("settled")).toInt(); };
    // The promise machinery has asked; the work still runs.
    ASSERT_TRUE(waitUntil([&] { return done && !done->finished(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(settled(), 0);

    release = true;
    ASSERT_TRUE(waitUntil([&] { return settled() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return done.isNull(); })) << "an ended completion goes";

    // Ended already: a new waiter is told at once.
    auto* late = new QmlCompletion(&owner);
    late->finish();
    late->then(engine.evaluate(QStringLiteral("(function () { settled += 1; })")));
    EXPECT_EQ(settled(), 2);
}

}  // namespace
