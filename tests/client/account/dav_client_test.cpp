/*
 * Checks the WebDAV client that stores the application's backup on a server, against a stub that
 * asks for credentials and records every request. The calls are the connection check, backup and
 * restore; the check answers true or false, while the other two raise a DAVError. Both backup and
 * restore first create the remote folder, then transfer the one archive. Tests change the server's
 * behaviour through scripted statuses for the next request or through rules that stay until
 * removed. The local backup file is the witness in most restore tests: it may change only after a
 * complete download.
 */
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

// A file that cannot be opened gives a marker text instead of an empty result, so a missing file
// cannot pass for an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The assertion needs a void function and leaves only this helper; the calling test goes on after
// it fails. The file is closed, and so flushed, when the local object goes.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Joins a started test application with a second listener on its back end that serves the stub. A
// call under test is run with runTask when it should succeed, or with finish and failure when its
// error is the point.
class DavClientTest : public testing::Test {
protected:
    // The body runs after all members are initialised, so the back end that stub() refers to is
    // already there.
    DavClientTest() { stub().setCredentials(QPair<QByteArray, QByteArray>(DAV_USER, DAV_PASSWORD)); }

    WebDavStub& stub() { return backend.webdav(); }
    // The address ends in /dav. The stub reports and stores paths below that point, so its files
    // appear as "/Vemra VPN/backup.zip" without the prefix.
    DAVProps props(const char* password = DAV_PASSWORD) {
        return DAVProps{.uri = backend.url("/dav", 1).toString(), .user = QString::fromLatin1(DAV_USER),
                        .password = QString::fromLatin1(password)};
    }
    std::unique_ptr<DAVClient> client(const DAVProps& settings) { return app.context().makeDavClient(settings); }
    // The client once its connection check has answered.
    std::unique_ptr<DAVClient> connected() {
        // The check also lets the client learn the credentials before the test proper begins.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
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
    // Waits for the task but leaves its exception in the result instead of throwing it, so that
    // failure() can examine it. The wait is limited to 20 seconds and its outcome is not reported
    // here.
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
            // An exception of another type becomes a DAVError with status -1, which matches no
            // HTTP status, so a test that compares the status fails instead of being ended by the
            // exception.
            return DAVError(QStringLiteral("not a DAVError"), -1);
        }
    }

    // The order matters: the members below are initialised from the application in the order they
    // are declared.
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
    // Depth 0 asks about the folder itself and not its contents, which is enough to learn whether
    // the credentials are taken.
    EXPECT_EQ(propfinds.last().header("Depth"), "0");
    EXPECT_TRUE(propfinds.last().authorized);

    const auto refused = client(props("wrong"));
    // Refused credentials are an answer, not an error: the check returns false.
    EXPECT_EQ(runTask(refused->pingResult(), 20s), std::optional<bool>(false));

    // Listening and closing again yields a port that was free a moment ago and on which nothing
    // answers now. The refused connection must give false as well.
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
    // The piece is 20 bytes long, so the archive has 1000 bytes, starting with the mark of a zip
    // file.
    const QByteArray bytes = QByteArray("PK\x03\x04 backup archive ", 20).repeated(50);
    writeAll(source, bytes);

    EXPECT_EQ(runTask(dav->backup(source), 20s), std::optional<bool>(true));
    EXPECT_EQ(stub().file(QStringLiteral("/Vemra VPN/backup.zip")), std::optional<QByteArray>(bytes));
    ASSERT_EQ(requestsOf("MKCOL").last().path, QStringLiteral("/Vemra VPN"));
    EXPECT_EQ(requestsOf("PUT").last().path, QStringLiteral("/Vemra VPN/backup.zip"));
    EXPECT_EQ(requestsOf("PUT").last().body, bytes);
    // Every request except the challenges must carry the same headers and the credentials,
    // whatever its method.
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
    // The server answers 405 when the folder exists already. The client has to take that as
    // success, or only the first backup would work. 204 is the answer for a file that was
    // overwritten.
    EXPECT_EQ(requestsOf("MKCOL").last().status, 405);
    EXPECT_EQ(requestsOf("PUT").last().status, 204);
}

TEST_F(DavClientTest, RefusalsPassToTheCaller) {
    const auto dav = connected();
    const QString source = app.root() + QStringLiteral("/made-backup.zip");
    writeAll(source, "zip");

    // With the folder refused, the backup must end there: the missing PUT shows that no upload was
    // tried.
    stub().scriptNext("MKCOL", 507);
    auto full = finish(dav->backup(source));
    ASSERT_TRUE(failure(full));
    EXPECT_EQ(failure(full)->status(), 507);
    EXPECT_TRUE(requestsOf("PUT").isEmpty());

    // Credentials refused even when given.
    stub().scriptNext("PUT", 401);
    // Scripted twice because a client may answer a 401 by sending the request again with its
    // credentials; the second refusal makes that attempt fail too.
    stub().scriptNext("PUT", 401);
    auto unauthorised = finish(dav->backup(source));
    ASSERT_TRUE(failure(unauthorised));
    EXPECT_EQ(failure(unauthorised)->status(), 401);
    EXPECT_EQ(stub().file(QStringLiteral("/Vemra VPN/backup.zip")), std::nullopt);

    // Only the fact of the failure is checked, since there is no server status when the local file
    // cannot be read.
    auto missingSource = finish(dav->backup(app.root() + QStringLiteral("/none.zip")));
    EXPECT_TRUE(failure(missingSource));
}

TEST_F(DavClientTest, RestoreReplacesTheLocalBackupOnlyWithADownloadedFile) {
    const auto dav = connected();
    // Known content in place beforehand shows whether a failed restore touched the file.
    writeAll(localBackup, "old local backup");

    auto missing = finish(dav->restore());
    ASSERT_TRUE(failure(missing));
    EXPECT_EQ(failure(missing)->status(), 404);
    // Restoring creates the folder too, so after the 404 the server has an empty folder and not
    // merely a missing file.
    EXPECT_EQ(requestsOf("MKCOL").size(), 1);
    EXPECT_TRUE(stub().hasFolder(QStringLiteral("/Vemra VPN")));
    EXPECT_EQ(readAll(localBackup), "old local backup");

    // The length is given because the text holds a zero byte, at which a plain conversion would
    // stop after "remote". The zero byte and the line ending would also reveal any handling as
    // text.
    const QByteArray remote = QByteArray("remote\0archive\r\n", 16).repeated(100);
    stub().putFile(QStringLiteral("/Vemra VPN/backup.zip"), remote);
    EXPECT_EQ(runTask(dav->restore(), 20s), std::optional<bool>(true));
    EXPECT_EQ(readAll(localBackup), remote);
    EXPECT_EQ(requestsOf("GET").last().path, QStringLiteral("/Vemra VPN/backup.zip"));
}

// A 200 head announcing `length` bytes, followed by that many bytes of filler.
test_backend::Reply announcing(qint64 length) {
    // The filler is generated by the back end from its length, so the test itself builds no body
    // of that size.
    return test_backend::Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
                                        "\r\nConnection: close\r\n\r\n",
                               .generatedBytes = length};
}

TEST_F(DavClientTest, ABackupOneByteOverTheCeilingIsCutOffAndLeavesTheLocalFile) {
    writeAll(localBackup, "old local backup");
    // Rules match the path as it is sent, with the /dav prefix and the space encoded, unlike the
    // paths kept by the stub.
    const QByteArray remote = "/dav/Vemra%20VPN/backup.zip";
    // Announced: the client's own ceiling. Sent in chunks: a client with a small one.
    const qint64 small = 1024 * 1024;
    struct Case {
        const char* name;
        qint64 ceiling;
        test_backend::Reply reply;
    };
    // The announced case states its size in the head. The chunked one has no stated length:
    // 1048576 bytes plus one more, so the client can find out only by counting what arrives.
    const Case cases[] = {
        {"announced", DAVClient::MAX_ANSWER_BYTES, announcing(DAVClient::MAX_ANSWER_BYTES + 1)},
        {"chunked", small, test_backend::Reply::chunked(200, {QByteArray(small, 'z'), "z"})},
    };
    for (const Case& c : cases) {
        const int rule = backend.addRule(Rule{.match = {.path = remote}, .reply = c.reply});
        // Built directly and not through the application, because the ceiling is a constructor
        // argument that differs from case to case.
        DAVClient dav(props(), app.context().clock(), app.context().paths(), nullptr, c.ceiling);
        auto run = finish(dav.restore());
        ASSERT_TRUE(failure(run)) << c.name;
        EXPECT_TRUE(QString::fromUtf8(failure(run)->what()).endsWith(QLatin1String(DAVClient::ANSWER_TOO_LARGE)))
            << c.name << ": " << failure(run)->what();
        EXPECT_EQ(readAll(localBackup), "old local backup") << c.name;
        // Both cases use the same path, so the first rule must go before the second is added.
        backend.removeRule(rule);
    }
}

TEST_F(DavClientTest, CredentialsStayWithTheConfiguredServer) {
    // A second server that asks for credentials too.
    TestBackend other{TestBackend::http()};
    other.webdav().setCredentials(QPair<QByteArray, QByteArray>(DAV_USER, DAV_PASSWORD));
    // The other server holds a different text, so a redirect that was followed would show in the
    // local file.
    other.webdav().putFile(QStringLiteral("/Vemra VPN/backup.zip"), "elsewhere");
    stub().putFile(QStringLiteral("/Vemra VPN/moved.zip"), "moved here");
    const auto redirectTo = [](const QUrl& target) {
        return test_backend::Reply::status(302, {}, {{"Location", target.toEncoded()}});
    };
    const QByteArray remote = "/dav/Vemra%20VPN/backup.zip";
    const auto dav = connected();

    // Within the server: followed, with the credentials.
    int rule = backend.addRule(Rule{.match = {.path = remote},
                                    .reply = redirectTo(backend.url("/dav/Vemra%20VPN/moved.zip", 1))});
    EXPECT_EQ(runTask(dav->restore(), 20s), std::optional<bool>(true));
    EXPECT_EQ(readAll(localBackup), "moved here");
    // Removed so that the next redirect for the same path is the one that applies.
    backend.removeRule(rule);

    // To another server: not followed, and the failure says why.
    rule = backend.addRule(Rule{.match = {.path = remote}, .reply = redirectTo(other.url("/dav/Vemra%20VPN/backup.zip"))});
    auto moved = finish(dav->restore());
    ASSERT_TRUE(failure(moved));
    EXPECT_TRUE(QString::fromUtf8(failure(moved)->what()).endsWith(QLatin1String(DAVClient::REDIRECT_REFUSED)))
        << failure(moved)->what();
    // Still the content from the first redirect, so the refused one has not replaced it.
    EXPECT_EQ(readAll(localBackup), "moved here");
    // The loop also passes when the other server received nothing. What is required is that no
    // request there carried credentials.
    for (const auto& request : other.webdav().requests()) {
        EXPECT_FALSE(request.authorized) << request.method.constData();
        EXPECT_TRUE(request.header("Authorization").isEmpty()) << request.method.constData();
    }
    backend.removeRule(rule);
}

TEST_F(DavClientTest, OnlyAPlainAddressWithAPasswordSendsItInTheClear) {
    struct Case {
        const char* uri;
        const char* password;
        bool inClear;
    };
    // The scheme is compared without regard to case, so "HTTP" counts as plain too. Without a
    // password there is nothing to disclose, so a plain address alone does not set the flag. No
    // connection is made here.
    const Case cases[] = {
        {"http://127.0.0.1:9/dav", "pw", true},
        {"HTTP://127.0.0.1:9/dav", "pw", true},
        {"https://127.0.0.1:9/dav", "pw", false},
        {"http://127.0.0.1:9/dav", "", false},
    };
    for (const Case& c : cases) {
        const DAVProps settings{.uri = QString::fromLatin1(c.uri), .user = QString::fromLatin1(DAV_USER),
                                .password = QString::fromLatin1(c.password)};
        const auto dav = client(settings);
        EXPECT_EQ(dav->passwordInClear(), c.inClear) << c.uri << " " << c.password;
        // The same answer is offered as a Qt property, for code that knows the object only by its
        // property names.
        EXPECT_EQ(dav->property("passwordInClear").toBool(), c.inClear) << c.uri;
    }
}

TEST_F(DavClientTest, AServerThatNeverAnswersFailsTheCallAtSixtySecondsOfTheClock) {
    // Connected before the rule is added; the rule holds every request on this port and would make
    // the connection check hang as well.
    const auto dav = connected();
    backend.addRule(Rule{.match = {.port = davPort}, .delivery = Delivery{.hang = true}});
    auto run = launchTask(dav->restore());
    // A restore begins with MKCOL, so that is the request left unanswered.
    ASSERT_TRUE(backend.waitFor([](const auto& journal) {
        return std::any_of(journal.begin(), journal.end(), [](const auto& c) { return c.received.startsWith("MKCOL"); });
    }));
    // The client takes in that its request went out before the clock moves: the receive limit
    // runs from there.
    ASSERT_TRUE(waitUntil([&] { return app.clock().hasTimerDueIn(60s); }));
    // 59 seconds must not end the call and the sixtieth must, which fixes the limit from both
    // sides without any real waiting.
    app.clock().advance(59s);
    EXPECT_FALSE(run.finished());
    app.clock().advance(1s);
    // This limit of 20 seconds is real time, left for the failure to reach the task after the
    // clock has moved.
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    ASSERT_TRUE(failure(run));
    EXPECT_TRUE(QString::fromUtf8(failure(run)->what()).contains(QStringLiteral("receive timeout"))) << failure(run)->what();
}

TEST_F(DavClientTest, AClientThatGoesWithARequestInFlightEndsItQuietly) {
    backend.addRule(Rule{.match = {.port = davPort}, .delivery = Delivery{.hang = true}});
    // Not taken from connected(), since here the connection check itself is the request that
    // hangs.
    auto dav = client(props());
    auto pending = launchTask(dav->pingResult());
    ASSERT_TRUE(backend.waitFor([](const auto& journal) {
        return std::any_of(journal.begin(), journal.end(), [](const auto& c) { return c.received.startsWith("PROPFIND"); });
    }));
    // Destroys the client while its request is open. The pending task must still finish, with
    // false, and must not wait for an answer that will not come.
    dav.reset();
    ASSERT_TRUE(waitUntil([&] { return pending.finished(); }, 20s));
    EXPECT_EQ(pending.value(), false);
}

}  // namespace dav_client_test
