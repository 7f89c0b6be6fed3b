/*
 * Checks where gateway log lines go and how host names are masked in them. A log writes to its
 * sink once open, and to Qt's message output if it has no sink or is still closed. The fixture
 * replaces Qt's message handler for the length of a test, so a test can assert what did or did not
 * reach the console. Another test runs two apps side by side to show that their logs stay apart.
 */
#include "gateway/gw_log.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <stdexcept>

#include "app/app_context.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "common/print.h"
#include "gateway/endpoint_pool.h"
#include "gateway/gateway_client.h"
#include "platform/fake/fake_folders.h"
#include "storage/app_path.h"
#include "support/qt_printers.h"
#include "support/test_app.h"

namespace {

// Qt takes the handler as a plain function pointer, which cannot capture a fixture, so the
// messages are collected at namespace scope. The list outlives a test and must be cleared by the
// next.
QStringList debugConsole;

void recordDebugConsole(QtMsgType, const QMessageLogContext&, const QString& message) { debugConsole.append(message); }

class GwLogTest : public testing::Test {
protected:
    GwLogTest() {
        debugConsole.clear();
        _previous = qInstallMessageHandler(recordDebugConsole);
    }
    // Without this, messages from later tests would still be caught in the list and not shown.
    ~GwLogTest() override { qInstallMessageHandler(_previous); }

private:
    QtMessageHandler _previous = nullptr;
};

TEST_F(GwLogTest, TheEntrysSinkWritesTheLineToTheDaysLogFile) {
    QTemporaryDir root;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [] { return QStringLiteral("id"); }};
    ManualClock clock;
    StandInControllerView controller;
    // `print` holds references to the clock and the controller, and its lambda refers to `paths`,
    // so these are declared first and destroyed after it.
    CommonPrint print(
        clock, [&] { return paths.logsDirPath(); }, controller, [](const QString&, LogLevel) {});
    print.initFile();
    ASSERT_TRUE(print.filePath());

    const GwLog log(GwLog::toPrint(print));
    log(QStringLiteral("x"));
    // The file is read back through a second handle, so the line has to be written out first.
    print.flush();

    QFile file(*print.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // Compares just the end of the line; whatever precedes "[APP]" is left open.
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("[APP] [GW] x"))) << lines.last().toStdString();
    EXPECT_TRUE(debugConsole.isEmpty());
}

TEST_F(GwLogTest, WithoutASinkTheLineGoesToTheDebugConsole) {
    const GwLog log;
    log(QStringLiteral("x"));
    EXPECT_EQ(debugConsole, QStringList{QStringLiteral("[GW] x")});
}

TEST_F(GwLogTest, AClosedLogWritesToTheDebugConsoleUntilOpened) {
    QStringList sunk;
    GwLog log([&](const QString& message) { sunk.append(message); }, GwLog::Start::closed);
    log(QStringLiteral("before"));
    log.open();
    log(QStringLiteral("after"));
    // Opening does not replay earlier lines: "before" stays on the console and never reaches the
    // sink. The sink gets the bare message, while the console line carries "[GW] ".
    EXPECT_EQ(debugConsole, QStringList{QStringLiteral("[GW] before")});
    EXPECT_EQ(sunk, QStringList{QStringLiteral("after")});
}

TEST_F(GwLogTest, ASinkThatThrowsIsSwallowed) {
    const GwLog log([](const QString&) { throw std::runtime_error("sink broke"); });
    EXPECT_NO_THROW(log(QStringLiteral("x")));
}

TEST(GwLogInstanceTest, TwoClientsInOneProcessWriteOnlyIntoTheirOwnLog) {
    TestApp first;
    TestApp second;
    first.context().gatewayLog().open();
    second.context().gatewayLog().open();

    // "gw.example.test" is a name where an IP address belongs, so updating the pool drops it and
    // logs one line. That line shows it masked as "gw.***".
    const Json endpoint{{"host", "gw.vemra.test"}, {"ips", {"gw.example.test"}}};
    first.context().gateway().pool().updateFrom(Json{{"control", {endpoint}}}, QStringLiteral("v1"));

    const QString dropped = QStringLiteral("[GW] endpoint ips: dropped gw.***, not an IP address");
    EXPECT_TRUE(first.logLines().contains(dropped)) << first.logLines().join(u'\n').toStdString();
    EXPECT_TRUE(second.logLines().filter(QStringLiteral("[GW]")).isEmpty()) << second.logLines().join(u'\n').toStdString();
}

TEST(GwMaskTest, HostsAndUrlsKeepTooLittleToName) {
    // The first label is kept, or just the first letter if there is no dot: "localhost" gives
    // "l***". Surrounding blanks are ignored.
    const std::pair<const char*, const char*> hosts[] = {
        {"localhost", "l***"}, {"a.b.c", "a.***"}, {".x", ".***"}, {"  ", "***"}, {" api.example.com ", "api.***"}};
    for (const auto& [host, masked] : hosts) {
        EXPECT_EQ(gwMaskHost(QString::fromLatin1(host)), QString::fromLatin1(masked)) << host;
    }
    const std::pair<const char*, const char*> urls[] = {
        {"https://api.example.com:8443/p?q=1", "https://api.***"}, {"not a url", "***"}, {"file:///x", "***"}};
    for (const auto& [url, masked] : urls) {
        EXPECT_EQ(gwMaskUrl(QString::fromLatin1(url)), QString::fromLatin1(masked)) << url;
    }
}

}  // namespace
