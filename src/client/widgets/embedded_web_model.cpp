/*
 * Drives one embedded page through its states and tells the view of each step with the single
 * signal changed(). start() leads to open(), which readies the engine and sets _viewWanted; the
 * view then answers with viewCreated() or viewFailed(), and its later events end the loading state
 * or turn it into a failure. retry() reenters at the wanted view, and close() is final: the
 * handlers test _closed because timers, the coroutine and view events can still arrive after it.
 */
#include "widgets/embedded_web_model.h"

#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "platform/url_launcher.h"
#include "platform/web_view_runtime.h"

namespace {

// A page that never says it finished loses its progress indicator after this; the view stays.
constexpr auto SPINNER_LIMIT = std::chrono::seconds(10);
// The engine's code for a navigation that another one replaced: no failure of the page.
constexpr int ERR_ABORTED = -3;

}  // namespace

EmbeddedWebModel::EmbeddedWebModel(Services services, Page page, QObject* parent)
    : QObject(parent), _s(services), _page(std::move(page)) {}

EmbeddedWebModel::~EmbeddedWebModel() = default;

void EmbeddedWebModel::start() {
    if (_started || _closed) {
        return;
    }
    _started = true;
    // The limit runs from here, so it also covers the time spent readying the engine.
    _spinner = _s.clock.singleShot(SPINNER_LIMIT, [this] { spinnerTimedOut(); });
    // A refused address fails before the runtime is touched, so _viewWanted stays false and no
    // view is asked for.
    if (_page.refusal) {
        log(QStringLiteral("address refused: ") + *_page.refusal);
        markFailed(QString::fromUtf8(INIT_FAILED_DETAIL) + *_page.refusal);
        return;
    }
    detached(open());
}

QCoro::Task<void> EmbeddedWebModel::open() {
    // The model may be destroyed while preload() is awaited, so self is tested before any member
    // is used again.
    QPointer<EmbeddedWebModel> self(this);
    co_await _s.runtime.preload();
    if (!self || _closed) {
        co_return;
    }
    // The engine actually used is named; the screen keeps the runtime's own texts.
    const std::optional<QString> version = _s.runtime.version();
    log(QStringLiteral("web engine: ") + version.value_or(QStringLiteral("not installed")));
    for (const QString& note : _s.runtime.takeStartNotes()) {
        log(QStringLiteral("web engine: ") + note);
    }
    if (!version) {
        markFailed(QString::fromUtf8(NO_RUNTIME_DETAIL));
        co_return;
    }
    if (const std::optional<QString> failure = _s.runtime.prepareView()) {
        viewFailed(*failure);
        co_return;
    }
    // Only asks for the view: _ready stays false, and viewUrl() empty, until viewCreated()
    // confirms it.
    _viewWanted = true;
    emit changed();
}

// Only loadFailed() sets _retryable, so a refused address or a missing runtime cannot be retried.
// The engine was readied by then, which is why this skips open().
void EmbeddedWebModel::retry() {
    if (_closed || !_retryable) {
        return;
    }
    _retryable = false;
    _failed = false;
    _failureDetail.clear();
    _loading = true;
    _spinner = _s.clock.singleShot(SPINNER_LIMIT, [this] { spinnerTimedOut(); });
    // The view that failed went; a new one loads the address afresh.
    _viewWanted = true;
    emit changed();
}

void EmbeddedWebModel::close() {
    if (_closed) {
        return;
    }
    _closed = true;
    _spinner.reset();
    _viewWanted = false;
    _ready = false;
    emit changed();
}

bool EmbeddedWebModel::viewCreated() {
    // The view can come up after close() or after a failure withdrew the request; false tells the
    // caller to let it go.
    if (_closed || !_viewWanted) {
        return false;
    }
    _ready = true;
    emit changed();
    return true;
}

void EmbeddedWebModel::viewFailed(const QString& error) {
    log(_page.initFailedLine + error);
    // Both flags are cleared before markFailed() so that its one changed() shows the whole new
    // state.
    _viewWanted = false;
    _ready = false;
    markFailed(QString::fromUtf8(INIT_FAILED_DETAIL) + error);
}

void EmbeddedWebModel::loadingEvent(const QString& state) {
    if (_closed) {
        return;
    }
    if (_page.logLoadingStates) {
        log(QStringLiteral("loadingState: ") + state);
    }
    // Completions after the first find _loading false and emit nothing. The spinner's timer is
    // left running, as spinnerTimedOut() checks the same flag.
    if (state == QLatin1String(NAVIGATION_COMPLETED) && _loading) {
        _loading = false;
        emit changed();
    }
}

void EmbeddedWebModel::addressChanged(const QUrl& address) {
    if (!_closed && _page.onAddress) {
        _page.onAddress(address.toString());
    }
}

void EmbeddedWebModel::loadFailed(const QUrl& url, int errorCode, const QString& errorText) {
    if (_closed) {
        return;
    }
    const QString status = errorText + QStringLiteral(" (") + QString::number(errorCode) + u')';
    // A replaced navigation leaves the state alone: the view stays, and loading ends with a later
    // completion or the time limit.
    if (errorCode == ERR_ABORTED) {
        _s.log.debug(_page.logPrefix + QStringLiteral("loadError (non-fatal, usually sub-resource): ") + status);
        return;
    }
    _s.log.warning(_page.logPrefix + QStringLiteral("page failed to load: host ") + url.host() + QStringLiteral(", error ") + status);
    // Dropping the request here is what lets retry() raise it again and get a new view.
    _viewWanted = false;
    _ready = false;
    _retryable = true;
    markFailed(errorText);
}

void EmbeddedWebModel::openExternally() {
    if (_page.refusal) {
        log(QStringLiteral("open external browser refused: ") + *_page.refusal);
        return;
    }
    if (!_s.launcher.openUrl(_page.address.toString())) {
        log(QStringLiteral("open external browser failed: no application took the address"));
    }
}

void EmbeddedWebModel::markFailed(const QString& detail) {
    if (_closed) {
        return;
    }
    _loading = false;
    _failed = true;
    _failureDetail = detail;
    emit changed();
}

void EmbeddedWebModel::spinnerTimedOut() {
    if (_closed || !_loading) {
        return;
    }
    log(QStringLiteral("load event timeout, force-hiding spinner"));
    _loading = false;
    emit changed();
}

void EmbeddedWebModel::log(const QString& line) { _s.log.info(_page.logPrefix + line); }
