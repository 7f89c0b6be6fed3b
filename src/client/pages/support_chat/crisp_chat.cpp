#include "pages/support_chat/crisp_chat.h"

#include <QtCore/QPointer>
#include <QtCore/QUrlQuery>

#include <stdexcept>

#include "common/async/detached.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "platform/web_view_runtime.h"
#include "widgets/embedded_web_model.h"

namespace {

// The chat page's QML, in its module.
constexpr auto PAGE_URL = "qrc:/Vemra/Pages/SupportChat/CrispChatPage.qml";
// A warm-up load that takes longer than this is given up.
constexpr auto WARM_LOAD_LIMIT = std::chrono::seconds(20);
// After the page's own load, its scripts keep fetching for a while; they get this long.
constexpr auto WARM_SETTLE = std::chrono::seconds(8);
// The top-level name reserved for tests and examples: a host under it is a placeholder.
constexpr auto PLACEHOLDER_SUFFIX = ".test";
constexpr auto NIL_UUID = "00000000-0000-0000-0000-000000000000";

QCoro::Task<void> pushChatPage(DialogService& dialogs, QObject* pages, QObject* created) {
    QPointer<QObject> model(created);
    try {
        co_await dialogs.push(PageRequest{
            .content = QUrl(QString::fromLatin1(PAGE_URL)),
            .properties = {{QStringLiteral("chat"), QVariant::fromValue(created)},
                           {QStringLiteral("pages"), QVariant::fromValue(pages)}},
            .name = QStringLiteral("liveSupport"),
        });
    } catch (const NoNavigatorError&) {
    }
    // A page that never took the model leaves it here.
    if (model && !model->parent()) {
        delete model.data();
    }
}

}  // namespace

QUrl crispChatAddress(const QString& embedHost, const QString& websiteId) {
    // The host may carry a port (a loopback test peer); the id is a UUID, safe in a query.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("website_id"), websiteId);
    QUrl address(QStringLiteral("https://") + embedHost + QStringLiteral("/chat/embed/"), QUrl::StrictMode);
    address.setQuery(query);
    return address;
}

std::optional<QString> crispChatRefusal(const QString& embedHost, const QString& websiteId) {
    // The host may carry a port.
    const QString host = QUrl(QStringLiteral("https://") + embedHost).host();
    if (embedHost.trimmed().isEmpty() || host.isEmpty()) {
        return QStringLiteral("no chat host is set");
    }
    if (host.endsWith(QLatin1String(PLACEHOLDER_SUFFIX))) {
        return QStringLiteral("the chat host is a placeholder: ") + host;
    }
    if (websiteId.trimmed() == QLatin1String(NIL_UUID)) {
        return QStringLiteral("the chat's website id is the nil UUID");
    }
    return std::nullopt;
}

CrispChatPages::CrispChatPages(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

QObject* CrispChatPages::create() {
    auto* model = new EmbeddedWebModel(
        EmbeddedWebModel::Services{.runtime = _s.runtime, .launcher = _s.launcher, .clock = _s.clock, .log = _s.log},
        EmbeddedWebModel::Page{.address = _s.address,
                               .logPrefix = QStringLiteral("[Crisp] "),
                               .initFailedLine = QStringLiteral("✗ WebView2 init failed: "),
                               .logLoadingStates = true,
                               .refusal = _s.refusal});
    model->start();
    return model;
}

void CrispChatPages::openCrispChat() { detached(pushChatPage(_s.dialogs, this, create())); }

QCoro::Task<bool> CrispChatPages::warmUpCrispCache() {
    if (_s.refusal) {
        _s.log.info(QStringLiteral("[Crisp] cache warmup skipped: ") + *_s.refusal);
        co_return false;
    }
    // Copied before the first wait: the warm-up reads nothing else of this object's.
    WebViewRuntime& runtime = _s.runtime;
    Clock& clock = _s.clock;
    LogSink& log = _s.log;
    const QUrl address = _s.address;
    const QString profileFolder = _s.profileFolder;
    co_await runtime.preload();
    if (!runtime.version()) {
        co_return false;
    }
    for (const QString& note : runtime.takeStartNotes()) {
        log.info(QStringLiteral("[Crisp] web engine: ") + note);
    }
    std::unique_ptr<HiddenWebPage> page;
    bool done = false;
    try {
        page = runtime.createHiddenPage(profileFolder);
        // The first finished navigation decides; a failed one is no warm cache.
        SharedResult<bool> loaded;
        bool failed = false;
        QObject::connect(page.get(), &HiddenWebPage::loadFinished, page.get(), [loaded, &failed](bool ok) mutable {
            // Noted before completing: completing resumes the wait at once.
            if (!loaded.isCompleted()) {
                failed = !ok;
                loaded.complete(true);
            }
        });
        const auto limit = clock.singleShot(WARM_LOAD_LIMIT, [loaded]() mutable { loaded.complete(false); });
        const auto end = clock.watchEnd([loaded]() mutable { loaded.fail(std::make_exception_ptr(WaitEnded())); });
        page->load(address);
        if (!co_await loaded) {
            throw std::runtime_error("the chat page did not finish loading within 20 s");
        }
        if (failed) {
            throw std::runtime_error("the chat page failed to load");
        }
        co_await clock.sleepFor(WARM_SETTLE);
        QObject::disconnect(page.get(), &HiddenWebPage::loadFinished, nullptr, nullptr);
        log.info(QStringLiteral("[Crisp] cache warmup done"));
        done = true;
    } catch (const WaitEnded&) {
        // The application is going: nothing is left to tell.
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[Crisp] cache warmup failed (harmless): ") + QString::fromUtf8(e.what()));
    }
    page.reset();
    co_return done;
}
