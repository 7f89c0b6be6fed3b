#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtNetwork/QTcpServer>

#include "account/dav_client.h"
#include "app/app_context.h"
#include "common/clock.h"
#include "storage/app_path.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_app.h"

namespace dav_client_test {

using test_backend::Delivery;
using test_backend::Rule;
using test_backend::WebDavStub;

constexpr auto DAV_USER = "alice";
constexpr auto DAV_PASSWORD = "s3cret pass";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class DavClientTest : public testing::Test {
protected:
    DavClientTest() { stub().setCredentials(QPair<QByteArray, QByteArray>(DAV_USER, DAV_PASSWORD)); }

    WebDavStub& stub() { return backend.webdav(); }
    DAVProps props(const char* password = DAV_PASSWORD) {
        return DAVProps{.uri = backend.url("/dav", 1).toString(), .user = QString::fromLatin1(DAV_USER),
                        .password = QString::fromLatin1(password)};
    }
    std::unique_ptr<DAVClient> client(const DAVProps& settings) { return app.context().makeDavClient(settings); }
    // The client once its connection check has answered.
    std::unique_ptr<DAVClient> connected() {
        auto made = client(props());
        EXPECT_EQ(runTask(made->pingResult(), 20s), std::optional<bool>(true));
        return made;
    }
    // The requests of `method` past the server's challenge (each asks once without the
    // credentials until the client has learnt them).
    QList<WebDavStub::Request> requestsOf(const char* method) const {
        QList<WebDavStub::Request> found;
        for (const auto& request : backend.webdav().requests()) {
            if (request.method == method && request.authorized) {
                found << request;
            }
        }
        return found;
    }
    template <typename T>
    RunningTask<T> finish(QCoro::Task<T> task) {
        RunningTask<T> running = launchTask(std::move(task));
        waitUntil([&] { return running.finished(); }, 20s);
        return running;
    }
    // The failure a finished call raised, as a DAVError; none when it succeeded.
    template <typename T>
    std::optional<DAVError> failure(const RunningTask<T>& run) {
        if (!*run.error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(*run.error);
        } catch (const DAVError& e) {
            return e;
        } catch (...) {
            return DAVError(QStringLiteral("not a DAVError"), -1);
        }
    }

    TestApp app{TestApp::Backend::started};
    TestBackend& backend = *app.backend();
    quint16 davPort = backend.listen(TestBackend::http());
    QString localBackup = app.context().paths().backupFilePath();
};

TEST_F(DavClientTest, TheCheckAnswersWhetherTheServerTookTheCredentials) {
    EXPECT_EQ(runTask(client(props())->pingResult(), 20s), std::optional<bool>(true));
    const auto propfinds = requestsOf("PROPFIND");
    ASSERT_FALSE(propfinds.isEmpty());
    EXPECT_EQ(propfinds.last().path, QStringLiteral("/"));
    EXPECT_EQ(propfinds.last().header("Depth"), "0");
    EXPECT_TRUE(propfinds.last().authorized);

    const auto refused = client(props("wrong"));
    EXPECT_EQ(runTask(refused->pingResult(), 20s), std::optional<bool>(false));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    DAVProps nowhere = props();
    nowhere.uri = QStringLiteral("http://127.0.0.1:%1/dav").arg(port);
    EXPECT_EQ(runTask(client(nowhere)->pingResult(), 20s), std::optional<bool>(false));
}

TEST_F(DavClientTest, BackupMakesTheFolderThenUploadsTheFileWithTheHeadersAndCredentials) {
    const auto dav = connected();
    EXPECT_EQ(dav->backupFile(), QStringLiteral("/Vemra VPN/backup.zip"));
    const QString source = app.root() + QStringLiteral("/made-backup.zip");
    const QByteArray bytes = QByteArray("PK\x03\x04 backup archive ", 20).repeated(50);
    writeAll(source, bytes);

    EXPECT_EQ(runTask(dav->backup(source), 20s), std::optional<bool>(true));
    EXPECT_EQ(stub().file(QStringLiteral("/Vemra VPN/backup.zip")), std::optional<QByteArray>(bytes));
    ASSERT_EQ(requestsOf("MKCOL").last().path, QStringLiteral("/Vemra VPN"));
    EXPECT_EQ(requestsOf("PUT").last().path, QStringLiteral("/Vemra VPN/backup.zip"));
    EXPECT_EQ(requestsOf("PUT").last().body, bytes);
    for (const auto& request : stub().requests()) {
        if (request.status == 401) {
            continue;  // the challenge before the credentials
        }
        EXPECT_EQ(request.header("accept-charset"), "utf-8") << request.method.constData();
        EXPECT_EQ(request.header("Content-Type"), "text/xml") << request.method.constData();
        EXPECT_TRUE(request.authorized) << request.method.constData();
    }

    // Again, into the existing folder.
    EXPECT_EQ(runTask(dav->backup(source), 20s), std::optional<bool>(true));
    EXPECT_EQ(requestsOf("MKCOL").last().status, 405);
    EXPECT_EQ(requestsOf("PUT").last().status, 204);
}

TEST_F(DavClientTest, RefusalsPassToTheCaller) {
    const auto dav = connected();
    const QString source = app.root() + QStringLiteral("/made-backup.zip");
    writeAll(source, "zip");

    stub().scriptNext("MKCOL", 507);
    auto full = finish(dav->backup(source));
    ASSERT_TRUE(failure(full));
    EXPECT_EQ(failure(full)->status(), 507);
    EXPECT_TRUE(requestsOf("PUT").isEmpty());

    // Credentials refused even when given.
    stub().scriptNext("PUT", 401);
    stub().scriptNext("PUT", 401);
    auto unauthorised = finish(dav->backup(source));
    ASSERT_TRUE(failure(unauthorised));
    EXPECT_EQ(failure(unauthorised)->status(), 401);
    EXPECT_EQ(stub().file(QStringLiteral("/Vemra VPN/backup.zip")), std::nullopt);

    auto missingSource = finish(dav->backup(app.root() + QStringLiteral("/none.zip")));
    EXPECT_TRUE(failure(missingSource));
}

TEST_F(DavClientTest, RestoreReplacesTheLocalBackupOnlyWithADownloadedFile) {
    const auto dav = connected();
    writeAll(localBackup, "old local backup");

    auto missing = finish(dav->restore());
    ASSERT_TRUE(failure(missing));
    EXPECT_EQ(failure(missing)->status(), 404);
    EXPECT_EQ(requestsOf("MKCOL").size(), 1);
    EXPECT_TRUE(stub().hasFolder(QStringLiteral("/Vemra VPN")));
    EXPECT_EQ(readAll(localBackup), "old local backup");

    const QByteArray remote = QByteArray("remote\0archive\r\n", 16).repeated(100);
    stub().putFile(QStringLiteral("/Vemra VPN/backup.zip"), remote);
    EXPECT_EQ(runTask(dav->restore(), 20s), std::optional<bool>(true));
    EXPECT_EQ(readAll(localBackup), remote);
    EXPECT_EQ(requestsOf("GET").last().path, QStringLiteral("/Vemra VPN/backup.zip"));
}

TEST_F(DavClientTest, AServerThatNeverAnswersFailsTheCallAtSixtySecondsOfTheClock) {
    const auto dav = connected();
    backend.addRule(Rule{.match = {.port = davPort}, .delivery = Delivery{.hang = true}});
    auto run = launchTask(dav->restore());
    ASSERT_TRUE(backend.waitFor([](const auto& journal) {
        return std::any_of(journal.begin(), journal.end(), [](const auto& c) { return c.received.startsWith("MKCOL"); });
    }));
    // The client takes in that its request went out before the clock moves: the receive limit
    // runs from there.
    ASSERT_TRUE(waitUntil([&] { return app.clock().hasTimerDueIn(60s); }));
    app.clock().advance(59s);
    EXPECT_FALSE(run.finished());
    app.clock().advance(1s);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    ASSERT_TRUE(failure(run));
    EXPECT_TRUE(QString::fromUtf8(failure(run)->what()).contains(QStringLiteral("receive timeout"))) << failure(run)->what();
}

TEST_F(DavClientTest, AClientThatGoesWithARequestInFlightEndsItQuietly) {
    backend.addRule(Rule{.match = {.port = davPort}, .delivery = Delivery{.hang = true}});
    auto dav = client(props());
    auto pending = launchTask(dav->pingResult());
    ASSERT_TRUE(backend.waitFor([](const auto& journal) {
        return std::any_of(journal.begin(), journal.end(), [](const auto& c) { return c.received.startsWith("PROPFIND"); });
    }));
    dav.reset();
    ASSERT_TRUE(waitUntil([&] { return pending.finished(); }, 20s));
    EXPECT_EQ(pending.value(), false);
}

}  // namespace dav_client_test
