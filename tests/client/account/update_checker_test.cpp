/*
 * Drives the update from the version check to the start of the installer, against a local back end
 * that plays both the gateway and the download servers. A check asks the gateway for the version,
 * offers it in a message dialog, downloads from the primary address and then from the mirror,
 * compares the SHA-256 digest, starts the file and exits the client. Rules on the back end make
 * one address fail in a chosen way while the other goes on serving. Processes, exit and dialogs
 * are fakes that record what they were asked, and timeouts run on a clock the tests advance by
 * hand.
 */
#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <deque>

#include "account/update_checker.h"
#include "app/app_context.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "l10n/app_localizations.h"
#include "platform/fake/fake_process_exit.h"
#include "platform/fake/fake_process_runner.h"
#include "platform/linux/linux_process_runner.h"
#include "providers/global_state.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_app.h"

namespace update_checker_test {

using test_backend::Delivery;
using test_backend::Reply;
using test_backend::Rule;
using test_backend::SigningGateway;

constexpr auto INSTALLER_PATH = "/v/VemraVPN-2.1.exe";
// 30 bytes repeated 40 times give 1200 bytes.
const QByteArray INSTALLER_BYTES = QByteArray("MZ installer of Vemra VPN 2.1 ").repeated(40);

// toHex() gives lower case; the upper case form is tested separately.
QString hexDigest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The dialogs as the update meets them: message dialogs answered from a queue, and a progress
// dialog that stays open, noting each text the view model shows, until the model has finished
// (as the QML content closes it then).
class UpdateDialogs final : public FakeDialogService {
public:
    UpdateDialogs() { navigator = true; }

    QCoro::Task<std::optional<QVariant>> showCommonDialog(CommonDialogRequest request) override {
        progressDialogs.push_back(request);
        // The model travels as a QObject pointer in the request's properties. The cast gives null
        // for a missing or different object, and the dialog then closes at once instead of waiting
        // for a signal that cannot come.
        auto* model = qobject_cast<UpdateProgress*>(request.properties.value(QStringLiteral("model")).value<QObject*>());
        current = model;
        SharedResult<void> closed;
        // A model that has finished already would not signal it again, so the dialog must not wait
        // for it.
        if (model == nullptr || model->finished()) {
            closed.complete();
        } else {
            // `guard` is the context object and the last member, so it is destroyed first: the
            // connection is gone before progressTexts is.
            QObject::connect(model, &UpdateProgress::progressChanged, &guard,
                             [this, model] { progressTexts << model->percentText(); });
            // The lambda holds a copy of `closed`; copies share one result, so completing it wakes
            // the wait below.
            QObject::connect(model, &UpdateProgress::finishedChanged, model, [closed]() mutable { closed.complete(); });
        }
        co_await closed;
        ++closedDialogs;
        co_return std::nullopt;
    }

    std::vector<CommonDialogRequest> progressDialogs;
    QStringList progressTexts;
    // Becomes null by itself when the model is deleted, so a test can check it before it calls
    // cancel().
    QPointer<UpdateProgress> current;
    int closedDialogs = 0;
    // Ends the notes with this object.
    QObject guard;
};

class UpdateCheckerTest : public testing::Test {
protected:
    // Runs after the members below are built, so the dialogs and the notice list exist when the
    // shell is attached to them.
    UpdateCheckerTest() {
        app.context().preferences().open();
        app.pointGatewayAtBackend(TestApp::GatewayLists::authAndControl);
        app.attachShell(dialogs, &notices);
    }

    UpdateChecker& checker() { return app.context().updateChecker(); }

    // The answer stands for later checks until it is replaced: the language test sets it once for
    // four checks. A `code` other than 0 makes the envelope a refusal.
    void answerVersion(const Json& data, qint64 code = 0) {
        const Json envelope{{"code", code}, {"msg", "ok"}, {"data", data}};
        backend.gateway().setAnswer("/version", SigningGateway::Answer{QByteArray::fromStdString(envelope.dump())});
    }
    // An update of INSTALLER_PATH on the primary address.
    Json offer(const Json& extra = Json::object()) {
        // Carries no sha256; a test that wants the download accepted adds it through `extra`.
        Json data{{"has_update", true}, {"version", "2.1.0"}, {"url", primary().toStdString()}};
        data.update(extra);
        return data;
    }
    int versionCalls() const {
        int n = 0;
        for (const auto& call : backend.gateway().calls()) {
            n += call.path == QByteArray(SigningGateway::BASE_PATH) + "/version" ? 1 : 0;
        }
        return n;
    }
    QString primary(const char* path = INSTALLER_PATH) { return backend.url(path).toString(); }
    // The same server under a second loopback address and the same port, so rules can tell the
    // mirror from the primary by address alone.
    QString mirror(const char* path = INSTALLER_PATH) {
        return QStringLiteral("https://127.0.0.2:") + QString::number(backend.port()) + QString::fromLatin1(path);
    }
    // Both addresses serve `bytes` unless a rule on one says otherwise.
    void serve(const QByteArray& bytes, const char* path = INSTALLER_PATH) {
        backend.files().setResponse(path, {200, {}, bytes, {}});
    }
    // The primary address answers `reply` (and delivers it so) instead.
    void onPrimary(Reply reply, std::optional<Delivery> delivery = std::nullopt) {
        // The rule names address and path, so the mirror and the gateway calls are left as they
        // are.
        backend.addRule(Rule{.match = {.address = QStringLiteral("127.0.0.1"), .path = QByteArray(INSTALLER_PATH)},
                             .reply = std::move(reply),
                             .delivery = delivery});
    }
    void onMirror(Reply reply) {
        backend.addRule(Rule{.match = {.address = QStringLiteral("127.0.0.2"), .path = QByteArray(INSTALLER_PATH)},
                             .reply = std::move(reply)});
    }
    // Counts connections whose received bytes hold a GET of the installer, over both addresses.
    // Two such requests on one connection would count once.
    int installerRequests() {
        int n = 0;
        for (const auto& record : backend.journal()) {
            n += record.received.contains(QByteArray("GET ") + INSTALLER_PATH) ? 1 : 0;
        }
        return n;
    }

    // Starts the task and waits for it up to the deadline. A timeout is not reported here: the
    // caller has to check finished() on what it gets back.
    template <typename T>
    RunningTask<T> finish(QCoro::Task<T> task, std::chrono::milliseconds deadline = 20s) {
        RunningTask<T> running = launchTask(std::move(task));
        waitUntil([&] { return running.finished(); }, deadline);
        return running;
    }
    // Uses EXPECT because the ASSERT macros return without a value and fit only void functions. A
    // run without a result is told as downloadFailed, so a test that expects that value relies on
    // the EXPECT to tell the two apart.
    UpdateResult install(UpdateChecker& with, QStringList candidates, QString digest) {
        auto run = finish(with.downloadVerifyAndLaunch(std::move(candidates), std::move(digest)));
        EXPECT_TRUE(run.finished() && !*run.error);
        return run.result->value_or(UpdateResult::downloadFailed);
    }
    // The candidates are the primary address and the mirror the checker derives from it, in that
    // order.
    UpdateResult install(QString digest) { return install(checker(), checker().downloadCandidates(primary()), digest); }

    bool logged(const QString& line) const { return app.logLines().contains(line); }
    // The range needs both calls of logLines() to refer to the same list.
    int loggedStartingWith(const QString& start) const {
        return int(std::count_if(app.logLines().begin(), app.logLines().end(), [&](const QString& l) { return l.startsWith(start); }));
    }
    std::string logText() const { return app.logLines().join(u'\n').toStdString(); }
    // Installers left anywhere in the client's temporary folder.
    QStringList leftInstallers() const {
        // Searches the subfolders too, since the installer is stored in a folder of its own below
        // tmp.
        QStringList found;
        QDirIterator it(app.root() + QStringLiteral("/tmp"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found << it.next();
        }
        return found;
    }

    TestApp app{TestApp::Backend::started};
    // Refers into `app` and therefore has to be declared after it.
    TestBackend& backend = *app.backend();
    UpdateDialogs dialogs;
    QStringList notices;
};

TEST_F(UpdateCheckerTest, AManualCheckTellsEveryOutcomeAndTheStartUpCheckNone) {
    const QString failed = QStringLiteral("Update check failed, please try again later");
    struct Case {
        const char* name;
        Json envelopeData;
        qint64 code;
        std::optional<QString> notice;
    };
    // The code is checked before the data: the first case carries a complete offer and still
    // fails. A has_update of "true" as text is no boolean and counts as no update. An offer
    // without an address is the one case that shows nothing, although the user asked; it leaves a
    // log line instead.
    const Case cases[] = {
        {"refused", offer(), 4001, failed},
        {"data not a map", Json::array({1, 2}), 0, failed},
        {"data null", Json(), 0, failed},
        {"has_update as text", Json{{"has_update", "true"}, {"url", "https://dl.test/x.exe"}}, 0,
         QStringLiteral("The current application is already the latest version")},
        {"no update", Json{{"has_update", false}}, 0, QStringLiteral("The current application is already the latest version")},
        {"no url", Json{{"has_update", true}, {"url", ""}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        notices.clear();
        answerVersion(c.envelopeData, c.code);
        ASSERT_TRUE(finish(checker().checkManually()).finished()) << c.name;
        EXPECT_EQ(notices, c.notice ? QStringList{*c.notice} : QStringList{}) << c.name;
    }
    EXPECT_TRUE(logged(QStringLiteral("update check: has_update but missing url, skip")));
    // None of the cases got as far as offering an update.
    EXPECT_TRUE(dialogs.messages.empty());

    // Silent: nothing is shown, whatever the answer.
    notices.clear();
    // An array as data gives the failure notice in a manual check, so the silence here comes from
    // the kind of check and not from the answer.
    answerVersion(Json::array(), 0);
    ASSERT_TRUE(finish(checker().maybeCheckOnStartup()).finished());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(UpdateCheckerTest, TheCheckFailedNoticeFollowsTheLanguage) {
    answerVersion(Json(), 1);
    // German has no text of its own here and shows the English one; zh_TW shows the simplified
    // Chinese text.
    const std::pair<const char*, const char*> cases[] = {
        {"de", "Update check failed, please try again later"},
        {"zh_TW", "检查更新失败, 请稍后重试"},
        {"ja", "更新の確認に失敗しました。後でもう一度お試しください"},
        {"ru", "Не удалось проверить обновления, повторите позже"},
    };
    for (const auto& [locale, text] : cases) {
        notices.clear();
        // Loaded before each check while the checker stays the same, so the text must be looked up
        // at the time of the notice and not kept from before.
        app.context().localizations().load(QString::fromLatin1(locale));
        ASSERT_TRUE(finish(checker().checkManually()).finished());
        EXPECT_EQ(notices, QStringList{QString::fromUtf8(text)}) << locale;
    }
    // The version call carries the locale.
    const auto calls = backend.gateway().calls();
    EXPECT_EQ(Json::parse(calls.last().body.toStdString()).value("locale", ""), "ru");
}

TEST_F(UpdateCheckerTest, AThrownFailureIsLoggedAndShownOnlyWhenTheUserAsked) {
    // The rule matches by port alone, so connections to either address are closed before an
    // answer. The check then ends in an exception instead of a refused envelope.
    backend.addRule(Rule{.match = {.port = backend.port()}, .admission = test_backend::Admission::close});
    ASSERT_TRUE(finish(checker().checkManually()).finished());
    EXPECT_EQ(loggedStartingWith(QStringLiteral("manual update check failed: ")), 1) << logText();
    EXPECT_EQ(notices, QStringList{QStringLiteral("Update check failed, please try again later")});

    notices.clear();
    auto run = launchTask(checker().maybeCheckOnStartup());
    // The flag has to be up as soon as the task is launched, before any reply.
    EXPECT_TRUE(checker().startupCheckRunning());
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    EXPECT_FALSE(checker().startupCheckRunning());
    // The line of the manual check begins with "manual" and is not counted here, so the 1 belongs
    // to the start-up check.
    EXPECT_EQ(loggedStartingWith(QStringLiteral("update check failed: ")), 1) << logText();
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(UpdateCheckerTest, TheStartUpCheckRunsOncePerProcessAndFlagsItsDuration) {
    answerVersion(Json{{"has_update", false}});
    // Holds the first check in its TLS handshake, which gives the test time to look at the flags
    // while it runs. The rule applies once and does not hold later connections.
    backend.addRule(Rule{.match = {.address = QStringLiteral("127.0.0.1")},
                         .once = true,
                         .admission = test_backend::Admission::holdHandshake});
    EXPECT_FALSE(checker().checkedAtStartup());
    auto first = launchTask(checker().maybeCheckOnStartup());
    auto second = launchTask(checker().maybeCheckOnStartup());
    // The second call ends at once because the first has marked the check as done already, before
    // its reply. Marking it only at the end would let both calls reach the gateway.
    EXPECT_TRUE(second.finished());
    EXPECT_TRUE(checker().checkedAtStartup());
    EXPECT_TRUE(checker().startupCheckRunning());
    // The connection is really held at this point, so the next look at the flag happens in the
    // middle of the check.
    ASSERT_TRUE(backend.waitForConnection(1, [](const auto& c) { return c.handshake == test_backend::Handshake::held; }));
    EXPECT_TRUE(checker().startupCheckRunning());
    backend.releaseHandshakes();
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }, 20s));
    EXPECT_FALSE(checker().startupCheckRunning());
    // A call after the end is turned away as well; the single version call below covers the three
    // attempts.
    ASSERT_TRUE(finish(checker().maybeCheckOnStartup()).finished());
    EXPECT_EQ(versionCalls(), 1);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(UpdateCheckerTest, TheDialogOffersTheVersionAndLaterDownloadsNothing) {
    // The spaces and the line break around the changelog are there to be trimmed: the dialog shows
    // "- faster connects" after one empty line.
    answerVersion(offer({{"changelog", "  - faster connects\n"}, {"sha256", hexDigest(INSTALLER_BYTES).toStdString()}}));
    serve(INSTALLER_BYTES);
    // False answers the dialog with its "Later" button.
    dialogs.messageAnswers = {false};
    ASSERT_TRUE(finish(checker().checkManually()).finished());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const MessageDialogRequest& shown = dialogs.messages.front();
    EXPECT_EQ(shown.title, QStringLiteral("Update available"));
    EXPECT_EQ(shown.message, QStringLiteral("Version 2.1.0 is available.\n\n- faster connects"));
    EXPECT_EQ(shown.confirmText, QStringLiteral("Update now"));
    EXPECT_EQ(shown.cancelText, std::optional<QString>(QStringLiteral("Later")));
    EXPECT_TRUE(shown.dismissible);
    // The installer is served and the digest is right, so the refusal is the one thing that stops
    // the download.
    EXPECT_EQ(installerRequests(), 0);
    EXPECT_TRUE(dialogs.progressDialogs.empty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(app.fakes().processRunner->detachedStarts.empty());
}

TEST_F(UpdateCheckerTest, AForcedUpdateIsOfferedAgainFiveSecondsAfterEachFailureUntilItSucceeds) {
    answerVersion(offer({{"force", true}, {"sha256", hexDigest(INSTALLER_BYTES).toStdString()}}));
    // One answer more than needed: a third offer would be answered and show up in the count of
    // messages below.
    dialogs.messageAnswers = {true, true, true};
    auto run = launchTask(checker().checkManually());
    // Nothing is served at the installer path yet, so both addresses fail and the first round ends
    // with this notice.
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }, 20s)) << logText();
    EXPECT_EQ(notices, QStringList{QStringLiteral("Update download failed. Please try again later.")});
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const MessageDialogRequest& shown = dialogs.messages.front();
    EXPECT_EQ(shown.message,
              QStringLiteral("Version 2.1.0 is available.\n\nThis update is required to keep using the app."));
    // A forced update leaves no way out: no cancel button, and the dialog cannot be dismissed.
    EXPECT_EQ(shown.cancelText, std::nullopt);
    EXPECT_FALSE(shown.dismissible);

    // 4900 ms is short of the five seconds, so there is still one offer; the 100 ms below complete
    // them. The installer is served in between, because the second round starts downloading as
    // soon as its offer is accepted.
    app.clock().advance(4900ms);
    EXPECT_EQ(dialogs.messages.size(), 1u);
    serve(INSTALLER_BYTES);
    app.clock().advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s)) << logText();
    EXPECT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(app.fakes().processRunner->detachedStarts.size(), 1u);
    EXPECT_EQ(app.fakes().processExit->codes, std::vector<int>{0});
    // Twice the pause, to show that no further offer is waiting after the success.
    app.clock().advance(10s);
    EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST_F(UpdateCheckerTest, APrimaryThatFailsFallsBackToTheMirrorWithProgressResetAndLaunchesIt) {
    serve(INSTALLER_BYTES);
    // The rule covers the primary only; the mirror goes on with the file from serve().
    onPrimary(Reply::status(404, "gone"));
    EXPECT_EQ(install(hexDigest(INSTALLER_BYTES)), UpdateResult::success) << logText();
    EXPECT_EQ(loggedStartingWith(QStringLiteral("update download failed from ") + primary() + QStringLiteral(": ")), 1)
        << logText();
    EXPECT_TRUE(logged(QStringLiteral("update: primary source failed (HTTP 404), falling back to ") + mirror())) << logText();
    EXPECT_EQ(dialogs.progressTexts.last(), QStringLiteral("100%"));
    // Both sources share one progress dialog; it is not closed and opened again for the mirror.
    EXPECT_EQ(dialogs.closedDialogs, 1);
    EXPECT_FALSE(checker().progressDialogShown());

    // A primary that breaks off mid-way: its progress goes back to nothing for the mirror.
    dialogs.progressTexts.clear();
    // The 404 rule has to go first, so that the primary answers with the broken-off body instead.
    backend.clearRules();
    // 4000 bytes are announced and 1000 sent before the close, so the progress reaches 1000 / 4000
    // = 25% and the download then fails as incomplete.
    onPrimary(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\nConnection: close\r\n\r\n" +
                         INSTALLER_BYTES.left(1000)));
    EXPECT_EQ(install(hexDigest(INSTALLER_BYTES)), UpdateResult::success) << logText();
    // The ellipsis is the text for progress not yet known. Its index has to be above 0: -1 would
    // mean no reset, and 0 would mean that the primary showed no progress before it.
    const qsizetype reset = dialogs.progressTexts.indexOf(QStringLiteral("\u2026"));
    ASSERT_GT(reset, 0) << dialogs.progressTexts.join(u' ').toStdString();
    EXPECT_TRUE(dialogs.progressTexts.mid(0, reset).contains(QStringLiteral("25%")));
    EXPECT_EQ(dialogs.progressTexts.last(), QStringLiteral("100%"));
    // One start from each half of the test.
    EXPECT_EQ(app.fakes().processRunner->detachedStarts.size(), 2u);
}

TEST_F(UpdateCheckerTest, AnAnnouncedOversizeIsCutAtOnceAndTheMirrorTried) {
    serve(INSTALLER_BYTES);
    // Only 100 bytes follow the announced 419430400 and the server keeps the connection open.
    // Counting received bytes would not reach a limit here, so the cut has to come from the
    // Content-Length header.
    onPrimary(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 419430400\r\n\r\n" + QByteArray(100, 'x')),
              Delivery{.keepOpen = true});
    EXPECT_EQ(install(hexDigest(INSTALLER_BYTES)), UpdateResult::success) << logText();
    EXPECT_TRUE(logged(QStringLiteral("update download failed from ") + primary() +
                       QStringLiteral(": update package exceeds size limit")))
        << logText();
    // The client closed the connection it had cut.
    EXPECT_TRUE(backend.waitFor([](const auto& journal) {
        return std::any_of(journal.begin(), journal.end(), [](const auto& c) {
            return c.address == QStringLiteral("127.0.0.1") && c.received.contains(INSTALLER_PATH) &&
                   c.closedBy == test_backend::ClosedBy::peer;
        });
    }));
}

TEST_F(UpdateCheckerTest, ALoweredCapCutsABodyWithoutLengthOnceItsBytesPassIt) {
    // The third argument is the size cap, 1000 bytes here; services and shell are those of the
    // normal checker.
    UpdateChecker small(checker().services(), checker().shell(), 1000);
    // No Content-Length, so the cap can be noticed only while the bytes come in: 5000 against
    // 1000.
    onPrimary(Reply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(5000, 'y')));
    // The digest fits the full body, which leaves the size as the reason for the failure. The
    // primary is the single candidate, so no mirror can turn the result into a success.
    EXPECT_EQ(install(small, {primary()}, hexDigest(QByteArray(5000, 'y'))), UpdateResult::downloadFailed);
    EXPECT_TRUE(logged(QStringLiteral("update download failed from ") + primary() +
                       QStringLiteral(": update package exceeds size limit")))
        << logText();
    // The part written before the cut has been removed.
    EXPECT_TRUE(leftInstallers().isEmpty());

    // Within the cap the same kind of body is taken.
    backend.clearRules();
    // 900 bytes stay under the cap of 1000, so a missing length alone is no reason to refuse.
    onPrimary(Reply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(900, 'y')));
    EXPECT_EQ(install(small, {primary()}, hexDigest(QByteArray(900, 'y'))), UpdateResult::success) << logText();
}

TEST_F(UpdateCheckerTest, ABodyThatStallsTimesOutAfterSixtySecondsOfTheClock) {
    serve(INSTALLER_BYTES);
    // 3000 of 8000 bytes arrive, then nothing more, on a connection that stays open: neither an
    // end nor an error reaches the client.
    onPrimary(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + QByteArray(3000, 'z')),
              Delivery{.keepOpen = true});
    auto run = launchTask(checker().downloadVerifyAndLaunch(checker().downloadCandidates(primary()), hexDigest(INSTALLER_BYTES)));
    // The clock may move only after the first bytes have come in. Moved earlier, it would test the
    // wait for the reply and not a stalled body.
    ASSERT_TRUE(waitUntil([&] { return !dialogs.progressTexts.isEmpty(); }, 20s)) << logText();
    // 59 s are not enough and one more completes the 60 s.
    app.clock().advance(59s);
    EXPECT_FALSE(run.finished());
    app.clock().advance(1s);
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    // The timeout counts as a failure of the primary alone; the mirror then delivers the file.
    EXPECT_EQ(run.value(), UpdateResult::success);
    EXPECT_TRUE(logged(QStringLiteral("update download failed from ") + primary() + QStringLiteral(": receive timeout")))
        << logText();
}

TEST_F(UpdateCheckerTest, WithoutAMatchingDigestNothingIsKeptOrStarted) {
    serve(INSTALLER_BYTES);
    const QString digest = hexDigest(INSTALLER_BYTES);

    // No digest at all: both downloads are refused.
    answerVersion(offer());
    dialogs.messageAnswers = {true};
    ASSERT_TRUE(finish(checker().checkManually()).finished());
    // One from the primary and one from the mirror: a failed verification moves on to the next
    // address like a failed download.
    EXPECT_EQ(installerRequests(), 2);
    EXPECT_EQ(loggedStartingWith(QStringLiteral("update verify failed from ")), 2) << logText();
    EXPECT_EQ(notices,
              QStringList{QStringLiteral("Update verification failed. The file may be corrupted; please try again later.")});
    EXPECT_TRUE(leftInstallers().isEmpty()) << leftInstallers().join(u' ').toStdString();
    EXPECT_TRUE(app.fakes().processRunner->detachedStarts.empty());

    // A wrong digest names both values.
    const QString wrong(64, u'0');
    // The value has the length of a real digest, so it is the comparison that refuses it and not
    // the form.
    EXPECT_EQ(install(wrong), UpdateResult::checksumFailed);
    EXPECT_TRUE(logged(QStringLiteral("update verify failed from ") + primary() + QStringLiteral(": expected=") + wrong +
                       QStringLiteral(" actual=") + digest))
        << logText();

    // Upper case matches.
    EXPECT_EQ(install(digest.toUpper()), UpdateResult::success);
    // Two requests without a digest, two with the wrong one, and one with the upper case digest,
    // which the primary satisfies at once.
    EXPECT_EQ(installerRequests(), 5);
}

TEST_F(UpdateCheckerTest, TheVerifiedFileIsStartedFromItsPrivateFolderThenTheClientExits) {
    serve(INSTALLER_BYTES);
    EXPECT_EQ(install(hexDigest(INSTALLER_BYTES)), UpdateResult::success);
    const auto& starts = app.fakes().processRunner->detachedStarts;
    ASSERT_EQ(starts.size(), 1u);
    // The installer gets no arguments, and its file name is the last part of the address.
    EXPECT_TRUE(starts.front().arguments.isEmpty());
    const QFileInfo installer(starts.front().program);
    EXPECT_EQ(installer.fileName(), QStringLiteral("VemraVPN-2.1.exe"));
    EXPECT_TRUE(installer.absoluteFilePath().startsWith(app.root() + QStringLiteral("/tmp/")));
    QFile file(installer.absoluteFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read back from the path that was started, so the bytes checked are those of the program that
    // runs.
    EXPECT_EQ(file.readAll(), INSTALLER_BYTES);
    // Masked to the owner, group and other bits, because Qt also reports the rights of the current
    // user in the same flags. What remains must be exactly read, write and execute for the owner.
    EXPECT_EQ(installer.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo folder(installer.absolutePath());
    // No rights for group and others on the folder either, so other accounts cannot replace the
    // file between the check and the start.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_EQ(app.fakes().processExit->codes, std::vector<int>{0});

    // A start that fails ends as a failed download, and the client stays.
    app.fakes().processRunner->onStartDetached = [](const QString&, const QStringList&) -> qint64 {
        // Stands for an operating system that refuses to start the file after a good download and
        // digest.
        throw PlatformError(QStringLiteral("not executable"));
    };
    answerVersion(offer({{"sha256", hexDigest(INSTALLER_BYTES).toStdString()}}));
    dialogs.messageAnswers = {true};
    ASSERT_TRUE(finish(checker().checkManually()).finished());
    EXPECT_TRUE(logged(QStringLiteral("launch installer failed: not executable"))) << logText();
    EXPECT_EQ(notices, QStringList{QStringLiteral("Update download failed. Please try again later.")});
    // Still the single exit of the first half: a failed start must not end the client, or the user
    // would be left without the old and the new version running.
    EXPECT_EQ(app.fakes().processExit->codes, std::vector<int>{0});
}

TEST_F(UpdateCheckerTest, TheRealProcessRunnerStartsTheServedInstaller) {
    const QString marker = app.root() + QStringLiteral("/installer-ran");
    // The script writes the number of its arguments into the marker, which is to be 0. Linux runs
    // it by its first line, whatever the file's extension.
    const QByteArray script = "#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + "'\n";
    serve(script);
    LinuxProcessRunner runner;
    UpdateChecker::Services services = checker().services();
    // Takes over the services of the normal checker except for the process runner, which is the
    // real one here.
    UpdateChecker real(UpdateChecker::Services{services.clock, services.log, services.gateway, services.texts,
                                               services.paths, services.http, runner, services.deployment},
                       checker().shell());
    // Success means the process was started, not that it has finished; that is why the marker is
    // waited for below.
    EXPECT_EQ(install(real, {primary()}, hexDigest(script)), UpdateResult::success) << logText();
    // The shell creates the file before it writes the line: each look opens it anew.
    const auto written = [&] {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) && file.readAll() == "0\n";
    };
    ASSERT_TRUE(waitUntil(written, 10s));
}

TEST_F(UpdateCheckerTest, CancelEndsTheDownloadAsFailedAndTheDialogCloses) {
    serve(INSTALLER_BYTES);
    // The body stalls after 3000 of 8000 bytes, so the download is still running when the test
    // cancels it.
    onPrimary(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + QByteArray(3000, 'z')),
              Delivery{.keepOpen = true});
    auto run = launchTask(checker().downloadVerifyAndLaunch(checker().downloadCandidates(primary()), hexDigest(INSTALLER_BYTES)));
    ASSERT_TRUE(waitUntil([&] { return !dialogs.progressTexts.isEmpty(); }, 20s)) << logText();
    EXPECT_TRUE(checker().progressDialogShown());
    ASSERT_TRUE(dialogs.current);
    // Goes through the model, the way the dialog's content reaches the download.
    dialogs.current->cancel();
    ASSERT_TRUE(waitUntil([&] { return run.finished(); }, 20s));
    EXPECT_EQ(run.value(), UpdateResult::downloadFailed);
    EXPECT_TRUE(logged(QStringLiteral("update download failed from ") + primary() + QStringLiteral(": user cancelled")))
        << logText();
    // A cancel ends the whole update. The mirror serves a good file, so a fallback would have led
    // to a success against the user's wish.
    EXPECT_EQ(loggedStartingWith(QStringLiteral("update: primary source failed")), 0);
    EXPECT_EQ(dialogs.closedDialogs, 1);
    EXPECT_FALSE(checker().progressDialogShown());
    // The 3000 bytes received before the cancel are not left behind.
    EXPECT_TRUE(leftInstallers().isEmpty());
}

}  // namespace update_checker_test
