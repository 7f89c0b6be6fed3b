#include "gateway/gw_log.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <stdexcept>

#include "common/clock.h"
#include "common/controller_view.h"
#include "common/print.h"
#include "platform/fake/fake_folders.h"
#include "storage/app_path.h"
#include "support/qt_printers.h"

namespace {

QStringList debugConsole;

void recordDebugConsole(QtMsgType, const QMessageLogContext&, const QString& message) { debugConsole.append(message); }

class GwLogTest : public testing::Test {
protected:
    GwLogTest() {
        debugConsole.clear();
        _previous = qInstallMessageHandler(recordDebugConsole);
    }
    ~GwLogTest() override {
        setGwLogSink({});
        qInstallMessageHandler(_previous);
    }

private:
    QtMessageHandler _previous = nullptr;
};

TEST_F(GwLogTest, TheEntrysSinkWritesTheLineToTheDaysLogFile) {
    QTemporaryDir root;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [] { return QStringLiteral("id"); }};
    ManualClock clock;
    StandInControllerView controller;
    CommonPrint print(
        clock, [&] { return paths.logsDirPath(); }, controller, [](const QString&, LogLevel) {});
    print.initFile();
    ASSERT_TRUE(print.filePath());

    setGwLogSink(commonPrintGwLogSink(print));
    gwLog(QStringLiteral("x"));
    print.flush();

    QFile file(*print.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("[APP] [GW] x"))) << lines.last().toStdString();
    EXPECT_TRUE(debugConsole.isEmpty());
}

TEST_F(GwLogTest, WithoutASinkTheLineGoesToTheDebugConsole) {
    gwLog(QStringLiteral("x"));
    EXPECT_EQ(debugConsole, QStringList{QStringLiteral("[GW] x")});
}

TEST_F(GwLogTest, ASinkThatThrowsIsSwallowed) {
    setGwLogSink([](const QString&) { throw std::runtime_error("sink broke"); });
    EXPECT_NO_THROW(gwLog(QStringLiteral("x")));
}

TEST(GwMaskTest, HostsAndUrlsKeepTooLittleToName) {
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
