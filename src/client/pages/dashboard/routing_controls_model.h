#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <vector>

#include "enum/core_enums.h"
#include "models/traffic.h"
#include "pages/dashboard/dashboard_elements.h"
#include "providers/cell.h"

// The routing controls' and the traffic bar's decisions, pure.
namespace routing_controls {

// What the enhanced group and the segments' paddings take beside the three measured texts.
constexpr double FIXED_WIDTH = 203;
// Whether the mode control and the enhanced group stack: the three texts' widths and the fixed
// part exceed the available width, or any of them is not a number.
bool stacked(double smartWidth, double globalWidth, double enhancedWidth, double available);

// A byte count as the bar shows it: "1.5KB", "1023B".
QString trafficText(double bytes);

}  // namespace routing_controls

// The routing-mode segments and the enhanced-mode (TUN) switch, over the patched core
// configuration; changes go through the application controller. One per dashboard page.
class RoutingControlsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(bool tunEnable READ tunEnable NOTIFY changed)

public:
    explicit RoutingControlsModel(const DashboardElementServices& services, QObject* parent = nullptr);

    // "rule", "global" or "direct".
    QString mode() const;
    bool tunEnable() const { return _tun; }

    // A tap on a segment: "rule" or "global", also when already selected.
    Q_INVOKABLE void selectMode(const QString& mode);
    // The enhanced label's tap and the switch: both set the takeover mode.
    Q_INVOKABLE void setTakeover(bool enhanced);
    Q_INVOKABLE void toggleTakeover() { setTakeover(!_tun); }
    Q_INVOKABLE void showEnhancedInfo();
    Q_INVOKABLE bool stacked(double smartWidth, double globalWidth, double enhancedWidth, double available) const {
        return routing_controls::stacked(smartWidth, globalWidth, enhancedWidth, available);
    }

    // Where the explanation dialog's content lives.
    static const QUrl INFO_DIALOG;

signals:
    void changed();

private:
    void refresh();

    DashboardElementServices _s;
    Mode _mode = Mode::rule;
    bool _tun = false;
    std::vector<Subscription> _watches;
};

// The upload and download speed of the last sample and the totals. One per dashboard page.
class TrafficBarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString upSpeed READ upSpeed NOTIFY changed)
    Q_PROPERTY(QString downSpeed READ downSpeed NOTIFY changed)
    Q_PROPERTY(QString upTotal READ upTotal NOTIFY changed)
    Q_PROPERTY(QString downTotal READ downTotal NOTIFY changed)

public:
    explicit TrafficBarModel(const DashboardElementServices& services, QObject* parent = nullptr);

    QString upSpeed() const { return _upSpeed; }
    QString downSpeed() const { return _downSpeed; }
    QString upTotal() const { return _upTotal; }
    QString downTotal() const { return _downTotal; }

signals:
    void changed();

private:
    void refresh();

    DashboardElementServices _s;
    QString _upSpeed;
    QString _downSpeed;
    QString _upTotal;
    QString _downTotal;
    std::vector<Subscription> _watches;
};
