/*
 * Holds the state behind the switch toast, the two hint banners and the set-up card, and tells QML
 * to read it again through a single `changed` signal per model. The toast follows the global
 * switch info: a new value shows it and starts a countdown, hovering pauses that, and expiry or an
 * undo clears the info, which hides the toast through the same notifier. The banners are views of
 * global flags, so lowering the flag is what takes a banner down. The set-up card combines a phase
 * set from outside with a step advanced by its own timers.
 */
#include "pages/dashboard/notice_models.h"

#include <QtCore/QVariantMap>

#include <algorithm>
#include <cmath>

#include "connect/connect_flow.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/hint_ignores.h"
#include "storage/preferences.h"

namespace {

// The set-up card's phase colours: blue at work, amber when slow, green when ready.
constexpr QRgb PROVISION_ACTIVE = 0xFF3E7BFA;
constexpr QRgb PROVISION_SLOW = 0xFFD98E04;
constexpr QRgb PROVISION_READY = 0xFF22B573;

// Converts to floating-point seconds, so dividing two spans gives a fraction instead of an integer
// quotient.
double seconds(Micros span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

namespace notices {

// The toast inverts the theme: a light card with dark text on dark, a dark card with light text on
// light.
ToastColours toastColours(bool dark) {
    if (dark) {
        return {QColor::fromRgba(0xFFF0F1F4), QColor::fromRgba(0xFF1A1D21), QColor::fromRgba(0xFF2E62D9),
                QColor::fromRgbF(1, 1, 1, 0.07), QColor::fromRgbF(0, 0, 0, 0.45), 0.50};
    }
    // The colour starts opaque and then has its alpha replaced, giving an 18% shadow.
    QColor shadow = QColor::fromRgba(0xFF14161A);
    shadow.setAlphaF(0.18);
    return {QColor::fromRgba(0xFF23262B), QColor::fromRgba(0xFFF5F6F8), QColor::fromRgba(0xFF5B9DFF),
            QColor(Qt::transparent), shadow, 0.55};
}

// `step` counts only in the active phase: step 1 gives done, progress, waiting. Slow always gives
// done, done, progress, and ready gives done for each row.
StepIcon rowIcon(ProvisionPhase phase, int step, int index) {
    switch (phase) {
    case ProvisionPhase::ready:
        return StepIcon::done;
    case ProvisionPhase::slow:
        return index < 2 ? StepIcon::done : StepIcon::progress;
    case ProvisionPhase::active:
        break;
    }
    if (index < step) {
        return StepIcon::done;
    }
    return index == step ? StepIcon::progress : StepIcon::waiting;
}

}  // namespace notices

// ---- toast ---------------------------------------------------------------------------------

SmartSwitchToastModel::SmartSwitchToastModel(GlobalState& global, ConnectFlow& flow, Clock& clock, QObject* parent)
    : QObject(parent), _global(global), _flow(flow), _clock(clock) {
    // The notifier reports later changes only, and only while the returned handle lives, so the
    // handle is kept in a member.
    _infoWatch = _global.connectSwitchInfo.addNotifier([this] { _onInfo(); });
    // A switch published before the page existed shows at once.
    _onInfo();
}

SmartSwitchToastModel::~SmartSwitchToastModel() = default;

// The elapsed fraction of the countdown, 0 to 1: what was reached at the last pause plus the time
// since the timer restarted. Paused at 0.25 and then run for half of `COUNTDOWN`, it gives 0.75.
// The clamp covers a timer that fires late.
double SmartSwitchToastModel::countdownValue() const {
    double value = _valueAtPause;
    if (counting()) {
        value += seconds(_clock.monotonic() - _runningSince) / seconds(COUNTDOWN);
    }
    return std::clamp(value, 0.0, 1.0);
}

double SmartSwitchToastModel::barFraction() const { return std::clamp(1.0 - countdownValue(), 0.0, 1.0); }

// At a countdown value of 0.75 the bar is 0.25, so a quarter of `COUNTDOWN` is returned in whole
// milliseconds.
int SmartSwitchToastModel::remainingMs() const {
    return static_cast<int>(std::llround(barFraction() * std::chrono::milliseconds(COUNTDOWN).count()));
}

// Runs on every change of the global info. A new switch replaces the one on show and starts from a
// full bar; a cleared one hides the toast, but only if something had been shown.
void SmartSwitchToastModel::_onInfo() {
    const std::optional<ConnectSwitchInfo> info = _global.connectSwitchInfo.value();
    if (info) {
        _shownInfo = info;
        _showing = true;
        // Cancels a pending removal, so a switch arriving while the last toast leaves is not wiped
        // by the old timer.
        _leave.reset();
        _valueAtPause = 0;
        runCountdown();
        emit changed();
    } else if (_shownInfo) {
        _hideOnly();
    }
}

// Hides in two stages: `_showing` drops at once, while `_shownInfo` stays for `LEAVE` so the
// departing toast keeps its content.
void SmartSwitchToastModel::_hideOnly() {
    pauseCountdown();
    _showing = false;
    _leave = _clock.singleShot(LEAVE, [this] {
        _leave.reset();
        // The content is dropped only if no switch is published by now.
        if (!_global.connectSwitchInfo.value()) {
            _shownInfo.reset();
            emit changed();
        }
    });
    emit changed();
}

void SmartSwitchToastModel::_dismiss() {
    // With the info already empty, assigning empty again would notify nobody, so the toast is
    // hidden directly.
    if (!_global.connectSwitchInfo.value()) {
        _hideOnly();
    } else {
        _global.connectSwitchInfo = std::nullopt;  // reaches _hideOnly through _onInfo
    }
}

void SmartSwitchToastModel::pauseCountdown() {
    // The fraction is saved before the timer is dropped; in the other order the time run since the
    // last start would be lost.
    _valueAtPause = countdownValue();
    _countdown.reset();
}

void SmartSwitchToastModel::runCountdown() {
    // Only the unused part is scheduled: after a pause at 0.25 the timer runs for 0.75 of
    // `COUNTDOWN`.
    const double left = 1.0 - _valueAtPause;
    _runningSince = _clock.monotonic();
    _countdown = _clock.singleShot(std::chrono::duration_cast<Micros>(COUNTDOWN * left), [this] {
        // Marks the countdown as used up, so the bar stays empty while the toast leaves and the
        // end of a hover cannot restart it.
        _valueAtPause = 1;
        _countdown.reset();
        _dismiss();
    });
}

void SmartSwitchToastModel::setHovered(bool hovered) {
    if (hovered == _hovered) {
        return;
    }
    _hovered = hovered;
    if (hovered) {
        // Hovering a toast whose countdown is not running changes nothing but the remembered hover
        // state.
        if (counting()) {
            pauseCountdown();
            emit changed();
        }
    } else if (_showing && !counting() && _valueAtPause < 1) {
        runCountdown();
        emit changed();
    }
}

void SmartSwitchToastModel::switchBack() {
    // Copied first, so the undo does not depend on what dismissing leaves in `_shownInfo`. The
    // toast is taken down before the flow is asked to switch back.
    const std::optional<ConnectSwitchInfo> info = _shownInfo;
    _dismiss();
    if (info) {
        _flow.undoSwitch(*info);  // nothing without a manager: the toast only hides
    }
}

QVariantMap SmartSwitchToastModel::colours(bool dark) const {
    const notices::ToastColours c = notices::toastColours(dark);
    return {{QStringLiteral("card"), c.card},     {QStringLiteral("text"), c.text},
            {QStringLiteral("action"), c.action}, {QStringLiteral("border"), c.border},
            {QStringLiteral("shadow"), c.shadow}, {QStringLiteral("barOpacity"), c.barOpacity}};
}

// ---- hint banners --------------------------------------------------------------------------

HintBannerModel::HintBannerModel(Kind kind, Services services, QObject* parent)
    : QObject(parent), _kind(kind), _s(std::move(services)) {
    // The flag drives `shown`, and the settings and the locale drive the texts. Any settings
    // change emits `changed`, even one that leaves the text as it was.
    _flagWatch = flag().addNotifier([this] { emit changed(); });
    _settingWatch = _s.cells.watch(appSettingProvider, [this] { emit changed(); });
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &HintBannerModel::changed);
}

HintBannerModel::~HintBannerModel() = default;

// Returns the global property itself, not a copy: assigning to it lowers the banner for every
// reader of that flag.
QProperty<bool>& HintBannerModel::flag() const {
    return _kind == Kind::dataStuck ? _s.global.dataStuckHint : _s.global.enhancedHint;
}

bool HintBannerModel::shown() const { return flag().value(); }

QString HintBannerModel::text() const {
    if (_kind == Kind::enhanced) {
        return _s.texts.noTrafficHint();
    }
    // The data-stuck text depends on whether automatic node switching is on, and is read afresh on
    // each call.
    return _s.cells.read(appSettingProvider).smartSwitchNode ? _s.texts.nodeStuckHintAuto() : _s.texts.nodeStuckHint();
}

QString HintBannerModel::actionText() const {
    return _kind == Kind::enhanced ? _s.texts.enhancedMode() : _s.texts.selectNode();
}

QString HintBannerModel::ignoreText() const { return _s.texts.ignore(); }

void HintBannerModel::ignore() {
    flag() = false;
    // A store that fails leaves the count as it was; the banner is down either way.
    Preferences& preferences = _s.preferences;
    // A truthy result from `open` means failure.
    if (preferences.open()) {
        return;
    }
    const QString key =
        QString::fromLatin1(_kind == Kind::dataStuck ? hint_ignores::DATA_STUCK_KEY : hint_ignores::ENHANCED_KEY);
    // A missing count is taken as 0, so the first ignore stores 1.
    preferences.setInt(key, preferences.getInt(key).value_or(0) + 1);
}

void HintBannerModel::act() {
    // The order differs by kind: the enhanced flag stays up until its callback returns, while the
    // data-stuck flag is lowered before its callback changes the page.
    if (_kind == Kind::enhanced) {
        _s.act();
        flag() = false;
    } else {
        flag() = false;
        _s.act();
    }
}

// ---- set-up card ---------------------------------------------------------------------------

ProvisioningCardModel::ProvisioningCardModel(const AppLocalizations& texts, Clock& clock,
                                             notices::ProvisionPhase phase, QObject* parent)
    : QObject(parent), _texts(texts), _phase(phase) {
    // Both timers start here, so `STEP_AT` and `DONE_AT` are each measured from construction, not
    // from one another. Step 2 still leaves the third row in progress; only the ready phase
    // completes it.
    if (_phase == notices::ProvisionPhase::active) {
        _stepTimer = clock.singleShot(STEP_AT, [this] {
            _step = 1;
            emit changed();
        });
        _doneTimer = clock.singleShot(DONE_AT, [this] {
            _step = 2;
            emit changed();
        });
    }
    connect(&_texts, &AppLocalizations::textsChanged, this, &ProvisioningCardModel::changed);
}

ProvisioningCardModel::~ProvisioningCardModel() = default;

void ProvisioningCardModel::setPhase(int phase) {
    // Out-of-range values are clamped as in the factory, so 5 means ready. `_step` is left alone,
    // since the slow and ready phases ignore it.
    const auto next = static_cast<notices::ProvisionPhase>(std::clamp(phase, 0, 2));
    if (next == _phase) {
        return;
    }
    _phase = next;
    emit changed();
}

QString ProvisioningCardModel::title() const {
    switch (_phase) {
    case notices::ProvisionPhase::slow:
        return _texts.provisionSlowTitle();
    case notices::ProvisionPhase::ready:
        return _texts.provisionReadyTitle();
    case notices::ProvisionPhase::active:
        break;
    }
    return _texts.provisionTitle();
}

QString ProvisioningCardModel::headIcon() const {
    switch (_phase) {
    case notices::ProvisionPhase::slow:
        return QStringLiteral("hourglass_top");
    case notices::ProvisionPhase::ready:
        return QStringLiteral("check_circle");
    case notices::ProvisionPhase::active:
        break;
    }
    return QStringLiteral("rocket_launch");
}

QColor ProvisioningCardModel::headColor() const {
    switch (_phase) {
    case notices::ProvisionPhase::slow:
        return QColor::fromRgba(PROVISION_SLOW);
    case notices::ProvisionPhase::ready:
        return QColor::fromRgba(PROVISION_READY);
    case notices::ProvisionPhase::active:
        break;
    }
    return QColor::fromRgba(PROVISION_ACTIVE);
}

QString ProvisioningCardModel::subtitle() const {
    return _phase == notices::ProvisionPhase::active ? _texts.provisionSubtitle() : QString();
}

QString ProvisioningCardModel::footer() const {
    // The active and ready phases share the footnote.
    return _phase == notices::ProvisionPhase::slow ? _texts.provisionSlowHint() : _texts.provisionFootnote();
}

// Builds three maps for QML: account, line and keys. The icon is passed as a name, and the keys
// row changes its wording once ready.
QVariantList ProvisioningCardModel::rows() const {
    const bool ready = _phase == notices::ProvisionPhase::ready;
    const QString texts[] = {_texts.provisionStepAccount(), _texts.provisionStepLine(),
                             ready ? _texts.provisionStepKeysDone() : _texts.provisionStepKeys()};
    QVariantList rows;
    for (int index = 0; index < 3; ++index) {
        QString icon;
        switch (rowIcon(index)) {
        case notices::StepIcon::done:
            icon = QStringLiteral("done");
            break;
        case notices::StepIcon::progress:
            icon = QStringLiteral("progress");
            break;
        case notices::StepIcon::waiting:
            icon = QStringLiteral("waiting");
            break;
        }
        // Only the last row carries the slow note, as it is the one still in progress in that
        // phase.
        const bool slowNote = index == 2 && _phase == notices::ProvisionPhase::slow;
        rows.append(QVariantMap{
            {QStringLiteral("icon"), icon},
            {QStringLiteral("text"), texts[index]},
            {QStringLiteral("note"), slowNote ? _texts.provisionSlowNote() : QString()},
            {QStringLiteral("strong"), _phase != notices::ProvisionPhase::active || _step >= index},
        });
    }
    return rows;
}
