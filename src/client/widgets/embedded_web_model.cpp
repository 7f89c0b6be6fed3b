#include "widgets/embedded_web_model.h"

#include "common/clock.h"
#include "common/log_sink.h"
#include "platform/url_launcher.h"
#include "platform/web_view_runtime.h"

namespace {

// A page that never says it finished loses its progress indicator after this; the view stays.
constexpr auto SPINNER_LIMIT = std::chrono::seconds(10);

}  // namespace

EmbeddedWebModel::EmbeddedWebModel(Services services, Page page, QObject* parent)
    : QObject(parent), _s(services), _page(std::move(page)) {}

EmbeddedWebModel::~EmbeddedWebModel() = default;

void EmbeddedWebModel::start() {
    if (_started || _closed) {
        return;
    }
    _started = true;
    _spinner = _s.clock.singleShot(SPINNER_LIMIT, [this] { spinnerTimedOut(); });
    const std::optional<QString> version = _s.runtime.version();
    log(QStringLiteral("WebView2 runtime: ") + version.value_or(QStringLiteral("not installed")));
    if (!version) {
        markFailed(QString::fromUtf8(NO_RUNTIME_DETAIL));
        return;
    }
    if (const std::optional<QString> failure = _s.runtime.prepareView()) {
        viewFailed(*failure);
        return;
    }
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
    if (_closed || !_viewWanted) {
        return false;
    }
    _ready = true;
    emit changed();
    return true;
}

void EmbeddedWebModel::viewFailed(const QString& error) {
    log(_page.initFailedLine + error);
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

void EmbeddedWebModel::loadFailed(const QString& status) {
    if (!_closed) {
        log(QStringLiteral("loadError (non-fatal, usually sub-resource): ") + status);
    }
}

void EmbeddedWebModel::openExternally() {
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
