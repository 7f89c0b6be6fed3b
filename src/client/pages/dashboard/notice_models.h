#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtGui/QColor>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "models/connect_switch_info.h"
#include "providers/cell.h"

class AppLocalizations;
class ConnectFlow;
class GlobalState;
class LogSink;
class Preferences;
class ProviderContainer;

// The decisions of the dashboard's toast, hint banners and set-up card, pure.
namespace notices {

// The toast's colours, which contrast with the theme.
struct ToastColours {
    QColor card;
    QColor text;
    QColor action;
    QColor border;  // transparent: none
    QColor shadow;
    double barOpacity = 0;
    bool operator==(const ToastColours&) const = default;
};
ToastColours toastColours(bool dark);

enum class ProvisionPhase { active, slow, ready };
enum class StepIcon { done, progress, waiting };
// The icon of step `index` (0 to 2) with `step` the one in progress.
StepIcon rowIcon(ProvisionPhase phase, int step, int index);

}  // namespace notices

// The smart-switch toast: shows the connect flow's last automatic switch with a 5 s countdown
// that hover pauses, and hands the shown switch to the flow's undo. Leaving takes 220 ms, after
// which the info clears unless a new one came. Timers on the injected clock; one per dashboard.
class SmartSwitchToastModel : public QObject {
    Q_OBJECT
    // An info is on screen (entering, shown or leaving): the toast takes room.
    Q_PROPERTY(bool present READ present NOTIFY changed)
    // Where the in-out animation heads: in (true) or out.
    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    // The bar's width as a fraction, as it stood at the last change, and whether it runs down
    // from there over remainingMs.
    Q_PROPERTY(double barFraction READ barFraction NOTIFY changed)
    Q_PROPERTY(bool counting READ counting NOTIFY changed)
    Q_PROPERTY(int remainingMs READ remainingMs NOTIFY changed)

public:
    static constexpr std::chrono::seconds COUNTDOWN{5};
    static constexpr std::chrono::milliseconds ENTER{280};
    static constexpr std::chrono::milliseconds LEAVE{220};

    SmartSwitchToastModel(GlobalState& global, ConnectFlow& flow, Clock& clock, QObject* parent = nullptr);
    ~SmartSwitchToastModel() override;

    bool present() const { return _shownInfo.has_value(); }
    bool showing() const { return _showing; }
    double barFraction() const;
    bool counting() const { return _countdown != nullptr && _countdown->isActive(); }
    int remainingMs() const;
    const std::optional<ConnectSwitchInfo>& shownInfo() const { return _shownInfo; }
    // The countdown's value, 0 to 1.
    double countdownValue() const;

    Q_INVOKABLE void setHovered(bool hovered);
    Q_INVOKABLE void switchBack();
    Q_INVOKABLE QVariantMap colours(bool dark) const;

signals:
    void changed();

private:
    void _onInfo();
    void _hideOnly();
    void _dismiss();
    void pauseCountdown();
    void runCountdown();

    GlobalState& _global;
    ConnectFlow& _flow;
    Clock& _clock;
    std::optional<ConnectSwitchInfo> _shownInfo;
    bool _showing = false;
    bool _hovered = false;
    // The countdown: its value when it last stopped, and since when it runs.
    double _valueAtPause = 0;
    MonoTime _runningSince;
    std::unique_ptr<Timer> _countdown;
    std::unique_ptr<Timer> _leave;
    QPropertyNotifier _infoWatch;
};

// One of the two hint banners: shown while its flag is up; "Ignore" lowers it and counts the
// ignore in the preferences, the other action follows the banner. One per banner and page.
class HintBannerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
    Q_PROPERTY(QString ignoreText READ ignoreText NOTIFY changed)
    Q_PROPERTY(bool enhanced READ enhanced CONSTANT)

public:
    enum class Kind { dataStuck, enhanced };

    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        GlobalState& global;
        Preferences& preferences;
        // What the banner's own action does once its flag is down.
        std::function<void()> act;
    };

    HintBannerModel(Kind kind, Services services, QObject* parent = nullptr);
    ~HintBannerModel() override;

    bool shown() const;
    QString text() const;
    QString actionText() const;
    QString ignoreText() const;
    bool enhanced() const { return _kind == Kind::enhanced; }

    Q_INVOKABLE void ignore();
    Q_INVOKABLE void act();

signals:
    void changed();

private:
    QProperty<bool>& flag() const;

    Kind _kind;
    Services _s;
    QPropertyNotifier _flagWatch;
    Subscription _settingWatch;
};

// The set-up card's steps: in phase active the first two complete at 700 and 1900 ms; a phase
// changed in place keeps the step and starts no timer. Timers on the injected clock.
class ProvisioningCardModel : public QObject {
    Q_OBJECT
    // 0 active, 1 slow, 2 ready.
    Q_PROPERTY(int phase READ phase WRITE setPhase NOTIFY changed)
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString headIcon READ headIcon NOTIFY changed)
    Q_PROPERTY(QColor headColor READ headColor NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    // Three rows: {icon: "done" | "progress" | "waiting", text, note, strong}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds STEP_AT{700};
    static constexpr std::chrono::milliseconds DONE_AT{1900};

    ProvisioningCardModel(const AppLocalizations& texts, Clock& clock, notices::ProvisionPhase phase,
                          QObject* parent = nullptr);
    ~ProvisioningCardModel() override;

    int phase() const { return static_cast<int>(_phase); }
    void setPhase(int phase);
    int step() const { return _step; }
    QString title() const;
    QString headIcon() const;
    QColor headColor() const;
    QString subtitle() const;
    QString footer() const;
    QVariantList rows() const;
    notices::StepIcon rowIcon(int index) const { return notices::rowIcon(_phase, _step, index); }

signals:
    void changed();

private:
    const AppLocalizations& _texts;
    notices::ProvisionPhase _phase;
    int _step = 0;
    std::unique_ptr<Timer> _stepTimer;
    std::unique_ptr<Timer> _doneTimer;
};
