/*
 * Prepares a browser-trusted HTTPS back end and drives the payment page against it. SetUp creates
 * the certificate database if needed and registers the HTML pages; a test then brings up the
 * window, enters home and opens a page. Steps that change what is shown wait for the animations to
 * end, so the next step meets a settled window. The remaining helpers look up the engine's view or
 * count and search the requests the back end recorded.
 */
#pragma once

// The web suites' fixture: the main window on xcb over the test back end, which serves the
// checkout's and the chat's pages over HTTPS on loopback. Chromium trusts the test CA through
// the NSS database made here in this process's own HOME (set before the engine starts).

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtQuick/QQuickItem>

#include "qml_boot_fixture.h"
#include "common/async/detached.h"
#include "pages/store/payment_page.h"
#include "pages/support_chat/crisp_chat.h"
#include "platform/fake/fake_web_view_runtime.h"
#include "support/test_ca.h"
#include "support/xcb_child.h"

namespace boot_test {

using std::chrono::milliseconds;
using std::chrono::seconds;
// The engine starts its helper process and renders in software: pages take a while.
constexpr auto PAGE_DEADLINE = seconds(60);

// The script reports the camera request's outcome in the document title, so a test can read
// "granted" or "denied" from the engine view's title property without looking into the page.
const QByteArray CHECKOUT_PAGE = R"(<!doctype html><html><head><title>checkout</title></head>
<body style="font-family:sans-serif;margin:24px"><h2>Vemra test checkout</h2><p>Order T1, USD 12.05</p>
<p id="camera">camera: asking</p>
<script>
navigator.mediaDevices.getUserMedia({video: true}).then(
    () => { document.getElementById('camera').textContent = 'camera: granted'; document.title = 'granted'; },
    e => { document.getElementById('camera').textContent = 'camera: denied'; document.title = 'denied'; });
</script></body></html>)";
// Only the fragment changes, 200 ms after the script runs, so the page navigates within itself and
// no new request reaches the server.
const QByteArray RETURN_PAGE = R"(<!doctype html><html><body><p>paying</p>
<script>setTimeout(() => { location.hash = '#/order'; }, 200);</script></body></html>)";
const QByteArray POPUP_PAGE = R"(<!doctype html><html><body><p>opening</p>
<script>setTimeout(() => { window.open('/checkout/popped', '_blank'); }, 200);</script></body></html>)";
const QByteArray POPPED_PAGE = R"(<!doctype html><html><body><p>popped in place</p></body></html>)";
const QByteArray CHAT_PAGE = R"(<!doctype html><html><head><title>chat</title></head>
<body style="font-family:sans-serif;margin:24px"><h2>Support chat</h2><p>How can we help?</p></body></html>)";

// Wraps `data` as a successful gateway answer: code 0, an empty message and the payload under
// "data".
QByteArray envelopeOf(const Json& data) {
    return QByteArray::fromStdString(Json{{"code", 0}, {"msg", ""}, {"data", data}}.dump());
}

class WebPagesTest : public QmlBootTest {
protected:
    void SetUp() override {
        QmlBootTest::SetUp();
        // Chromium reads the user's NSS database: the test CA goes in as a trusted issuer, once
        // for this process's HOME.
        const QString home = qEnvironmentVariable("HOME");
        const QString folder = home + QStringLiteral("/.pki/nssdb");
        // The database file outlives a single test, so later tests with the same HOME skip the
        // whole block.
        if (!QFileInfo::exists(folder + QStringLiteral("/cert9.db"))) {
            QDir().mkpath(folder);
            QFile pem(home + QStringLiteral("/test-ca.pem"));
            ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
            pem.write(TestCa::instance().caCertificate().toPem());
            // Closing flushes the buffered certificate to disk before certutil, a separate
            // process, reads it by name.
            pem.close();
            // The "sql:" prefix selects the SQLite format, whose certificate file is the cert9.db
            // looked for above.
            const QString database = QStringLiteral("sql:") + folder;
            ASSERT_TRUE(certutil({QStringLiteral("-N"), QStringLiteral("-d"), database, QStringLiteral("--empty-password")}));
            // The trust fields stand for TLS, e-mail and object signing: "C,," trusts the CA to
            // issue server certificates and nothing more.
            ASSERT_TRUE(certutil({QStringLiteral("-A"), QStringLiteral("-d"), database, QStringLiteral("-n"),
                                  QStringLiteral("vemra-test-ca"), QStringLiteral("-t"), QStringLiteral("C,,"),
                                  QStringLiteral("-i"), pem.fileName()}));
        }
        auto& files = app.backend()->files();
        const auto html = [](const QByteArray& body) {
            return test_backend::FileServer::Response{200, {{"Content-Type", "text/html; charset=utf-8"}}, body, {}};
        };
        files.setResponse("/checkout/T1", html(CHECKOUT_PAGE));
        files.setResponse("/checkout/return", html(RETURN_PAGE));
        files.setResponse("/checkout/popup", html(POPUP_PAGE));
        files.setResponse("/checkout/popped", html(POPPED_PAGE));
        files.setResponse("/chat/embed/", html(CHAT_PAGE));
    }

    // Runs certutil without a terminal to ask from; true when it succeeded.
    static bool certutil(const QStringList& arguments) {
        QProcess tool;
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.start(QStringLiteral("certutil"), arguments);
        // A tool that cannot start, runs past 30 s or crashes counts as failed. The exit status is
        // checked first because the exit code means nothing after a crash; a process still running
        // is killed when `tool` goes out of scope.
        return tool.waitForFinished(30'000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }
    // Hides the base method of the same name, which takes a frame step. The macros are needed
    // because a fatal failure inside a called function returns only from that function.
    void enterHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(QmlBootTest::enterHome(boot_test::FRAME_STEP));
        app.fakes().webViewRuntime->installedVersion = QStringLiteral("108.0.5359.220");
    }
    QString checkoutAddress(const char* path, int listener = 0) {
        const QString host = listener == 0 ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2");
        return QStringLiteral("https://") + host + u':' + QString::number(app.backend()->port()) + QString::fromLatin1(path);
    }
    // Opens the payment page on `address`.
    void openPayment(const QString& address) {
        // Adapts the page's task to one without a result, dropping the answer. The task is taken
        // by value so that it lives in the coroutine's own frame after openPayment has returned.
        const auto keep = [](QCoro::Task<std::optional<bool>> task) -> QCoro::Task<void> { co_await std::move(task); };
        // Queued before the page opens, so its first status check already finds an answer.
        answerPending();
        detached(keep(PaymentPage::show(app.context().paymentPageServices(),
                                        PaymentPageInputs{.paymentUrl = address,
                                                          .tradeNo = QStringLiteral("T1"),
                                                          .amount = QStringLiteral("USD 12.05"),
                                                          .paymentState = QStringLiteral("pending")})));
        ASSERT_TRUE(waitUntil([&] { return !animating() && showing("paymentPage"); }));
    }
    // Each call adds four more pending answers to the queue.
    void answerPending() {
        for (int i = 0; i < 4; ++i) {
            app.backend()->gateway().queueAnswer("/order/check", {envelopeOf(Json{{"status", 0}, {"payment_state", "pending"}})});
        }
    }
    // Pops one page and waits for depth 1, so exactly one page may lie above the root: with two,
    // the depth stays at 2 and the wait fails. The argument is passed as a QVariant because QML
    // functions take their parameters that way.
    void closePage() {
        QMetaObject::invokeMethod(part("rootNavigator"), "pop", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitUntil([&] { return !animating() && part("rootNavigator")->property("depth").toInt() == 1; }));
    }
    // Counts the status checks recorded so far. Recorded paths carry the gateway's base path,
    // unlike the path given to queueAnswer.
    qsizetype checks() {
        const auto calls = app.backend()->gateway().calls();
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) {
            return call.path == QByteArray(test_backend::SigningGateway::BASE_PATH) + "/order/check";
        });
    }
    // Callers check the result for null before reading the view's properties.
    QQuickItem* engineView() { return part("embeddedWebEngine"); }
    // Matches the path exactly against all recorded requests, so an earlier load of the same page
    // counts too.
    bool served(const char* path) {
        const auto requests = app.backend()->files().requests();
        return std::any_of(requests.begin(), requests.end(), [path](const auto& request) { return request.path() == path; });
    }
};

}  // namespace boot_test
