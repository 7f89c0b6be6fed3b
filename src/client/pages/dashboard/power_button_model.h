#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>

#include <memory>
#include <optional>
#include <vector>

#include "connect/connect_flow.h"
#include "connect/connect_flow_rules.h"
#include "enum/core_enums.h"
#include "enum/line_hint.h"
#include "pages/dashboard/dashboard_elements.h"
#include "providers/cell.h"

// The power button's decisions, pure.
namespace power_button {

struct Inputs {
    bool hasProfiles = false;
    CoreStatus coreStatus = CoreStatus::disconnected;
    bool guestProvisioning = false;
    bool bootstrapFetching = false;
    bool startTx = false;
    bool proxiesLoading = false;
    bool isStart = false;
    bool honest = false;
    ConnectFlowPhase phase = ConnectFlowPhase::idle;
    std::optional<LineHint> lineHint;
    bool optimisticOn = false;
};

// The derived flags, in the order they are computed.
struct Flags {
    bool busy = false;
    bool started = false;
    HomeStatusTone tone = HomeStatusTone::off;
    bool green = false;
    bool spinner = false;
    bool on = false;
    bool operator==(const Flags&) const = default;
};
Flags flagsOf(const Inputs& in);

// Taps count only with a profile, outside guest set-up and when not busy.
bool acceptsTap(const Inputs& in, const Flags& flags);

// The colour rows, first match wins.
enum class ColourRow { green, warning, failed, progress, armed, off };
ColourRow colourRow(const Flags& flags);

struct Colours {
    QColor base;       // invalid for the failed row: the theme's error colour
    int glowAlpha = 0; // of 255; 0 draws no glow
    QColor icon;
    bool operator==(const Colours&) const = default;
};
Colours coloursOf(ColourRow row);

// What decides the tone: the phase when probe confirmation is honest (else idle), the line
// hint and honest. Flow changes that keep it leave the button alone.
struct ToneKey {
    ConnectFlowPhase phase = ConnectFlowPhase::idle;
    std::optional<LineHint> lineHint;
    bool honest = false;
    bool operator==(const ToneKey&) const = default;
};
ToneKey toneKeyOf(ConnectFlowPhase phase, std::optional<LineHint> hint, bool honest);

// One ripple ring at the ripple's `value` (0 to 1) with its phase offset: t = (value + phase)
// mod 1, diameter 130 + 90t, opacity 0.35(1 − t).
struct Ring {
    double diameter = 0;
    double opacity = 0;
};
Ring rippleRing(double value, double phase);

}  // namespace power_button

// The big round connect switch: shows the proxy's state at once after a tap (the optimistic
// state), hands the start or stop to the shared debouncer, and turns off again when a start it
// asked for fails. The tapped state lives in a record the debounced action shares, so a start
// tapped just before the page goes still runs and never touches the gone model. On the event
// loop; one per dashboard page.
class PowerButtonModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool on READ on NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool started READ started NOTIFY changed)
    Q_PROPERTY(bool green READ green NOTIFY changed)
    Q_PROPERTY(bool spinner READ spinner NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)
    Q_PROPERTY(QColor baseColor READ baseColor NOTIFY changed)
    Q_PROPERTY(bool errorColor READ errorColor NOTIFY changed)
    Q_PROPERTY(int glowAlpha READ glowAlpha NOTIFY changed)
    Q_PROPERTY(QColor iconColor READ iconColor NOTIFY changed)

public:
    // The debouncer's delay of the start or stop after the last tap.
    static constexpr std::chrono::milliseconds TOGGLE_DELAY{300};

    // What the debounced action shares with the model: the tapped state.
    struct TapRecord {
        bool optimisticOn = false;
    };

    explicit PowerButtonModel(const DashboardElementServices& services, QObject* parent = nullptr);
    ~PowerButtonModel() override;

    bool on() const { return _flags.on; }
    bool busy() const { return _flags.busy; }
    bool started() const { return _flags.started; }
    bool green() const { return _flags.green; }
    bool spinner() const { return _flags.spinner; }
    bool tappable() const { return _tappable; }
    QColor baseColor() const { return _colours.base; }
    bool errorColor() const { return !_colours.base.isValid(); }
    int glowAlpha() const { return _colours.glowAlpha; }
    QColor iconColor() const { return _colours.icon; }
    bool optimisticOn() const { return _tap->optimisticOn; }
    const power_button::Flags& flags() const { return _flags; }

    // A tap: ignored unless tappable; otherwise flips the shown state at once and hands the start
    // or stop to the debouncer.
    Q_INVOKABLE void toggle();
    // The ripple ring for QML; see power_button::rippleRing.
    Q_INVOKABLE QVariantMap ring(double value, double phase) const;

signals:
    void changed();

private:
    power_button::Inputs inputs() const;
    void rebuild();
    void onFlowOrHint();
    void onIsStart();
    void onCoreStatus();
    // Called by the debounced start once it returns, while this model lives.
    friend class PowerButtonAction;
    void startEnded(StartOutcome outcome);

    DashboardElementServices _s;
    std::shared_ptr<TapRecord> _tap = std::make_shared<TapRecord>();
    power_button::Flags _flags;
    power_button::Colours _colours;
    bool _tappable = false;
    power_button::ToneKey _lastToneKey;
    std::vector<Subscription> _watches;
    QPropertyNotifier _hintWatch;
};
