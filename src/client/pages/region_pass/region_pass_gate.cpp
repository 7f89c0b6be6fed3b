/*
 * Counts taps inside a time window and opens the access-code dialog when enough have come. The
 * dialog runs in a detached coroutine, and its answer reaches the continuation only if the gate is
 * still in the placement that opened it. The open flag blocks further taps until the dialog has
 * ended, whatever its answer.
 */
#include "pages/region_pass/region_pass_gate.h"

#include <QtCore/QPointer>

#include <memory>

#include "common/async/detached.h"
#include "common/dialog_service.h"

namespace {

// The description and the expiry line read best on 360 px.
constexpr double DIALOG_WIDTH = 360;

}  // namespace

const QUrl RegionPassGateModel::DIALOG{QStringLiteral("qrc:/Vemra/Pages/RegionPass/RegionPassDialog.qml")};

RegionPassGateModel::RegionPassGateModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

void RegionPassGateModel::attach() {
    _attached = true;
    ++_placement;
    _count = 0;
    _started.reset();
    emit changed();
}

void RegionPassGateModel::detach() {
    _attached = false;
    ++_placement;
}

void RegionPassGateModel::tap() {
    if (_dialogOpen || !_attached) {
        return;
    }
    const MonoTime now = _s.clock.monotonic();
    // The window is measured from the first tap, not the previous one. A tap exactly 5 s after it
    // still counts; one at 5.1 s becomes tap 1 of a new count.
    if (!_started || now - *_started > WINDOW) {
        _count = 0;
        _started = now;
    }
    ++_count;
    if (_count >= REQUIRED_TAPS) {
        _count = 0;
        _started.reset();
        // Set before the coroutine starts, so no further tap can open a second dialog.
        _dialogOpen = true;
        detached(_openDialog());
    }
    emit changed();
}

QCoro::Task<void> RegionPassGateModel::_openDialog() {
    QPointer<RegionPassGateModel> self(this);
    const quint64 placement = _placement;
    std::optional<QVariant> answer;
    try {
        auto showing = showDialogModel(_s.dialogs, CommonDialogRequest{.content = DIALOG, .dismissible = false, .contentWidth = DIALOG_WIDTH},
                                       std::make_unique<RegionPassDialogModel>(RegionPassDialogModel::Services{
                                           .locale = _s.locale ? _s.locale() : QString(),
                                           .redeem = _s.redeem,
                                           .recheck = _s.recheck,
                                       }));
        answer = co_await std::move(showing);
    } catch (const NoNavigatorError&) {
        // Without a navigator there is no answer, which is treated like a cancel; the code below
        // still releases the open flag.
        answer.reset();
    }
    if (!self) {
        co_return;
    }
    const bool granted = answer && answer->toBool();
    // The attached flag alone is not enough: a dialog opened in placement 3 may end after a detach
    // (4) and a new attach (5), and its grant must not act on the new placement.
    if (granted && _attached && placement == _placement && _s.onGranted) {
        _s.onGranted();
        // The continuation may have removed the gate, so it is tested again before the members are
        // written.
        if (!self) {
            co_return;
        }
    }
    _dialogOpen = false;
    emit changed();
}
