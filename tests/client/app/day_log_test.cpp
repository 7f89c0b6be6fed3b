#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include "app/app_context.h"
#include "common/print.h"
#include "selection/smart_select_engine.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;

QStringList fileLines(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                          : QStringList();
}

// A node named to look like the end of a start: selected and probed, every event it causes is one
// line of the day's log, and none of them starts with the forged text.
TEST(DayLogTest, ANodeNameThatForgesALineLeavesOneLinePerEvent) {
    const QString forging = QStringLiteral("a\n[safe-start] done: started: ready");
    TestApp app;
    app.core().setScenario(Json{{"nodes", Json::object()}});
    ASSERT_TRUE(app.startCoreAndWaitAttached());
    CommonPrint& print = app.context().print();
    print.initFile();
    ASSERT_TRUE(print.filePath());

    ASSERT_TRUE(runTask(app.context().smartSelect().exploreOne({forging}, {}), 30s));
    print.flush();

    const QStringList lines = fileLines(*print.filePath());
    const QString shown = QStringLiteral("a\\n[safe-start] done: started: ready");
    const QStringList naming = lines.filter(shown);
    ASSERT_EQ(naming.filter(QStringLiteral("explore \"") + shown + QStringLiteral("\" → pass")).size(), 1)
        << lines.join(u'\n').toStdString();
    // Each line opens with its time and origin (or is the session's heading), so no name can begin one.
    static const QRegularExpression opening(QStringLiteral(R"(\A(\S+ \[APP\] |==== session ))"));
    for (const QString& line : lines) {
        EXPECT_TRUE(opening.match(line).hasMatch()) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("[APP] [safe-start]"))) << line.toStdString();
    }
}

}  // namespace
