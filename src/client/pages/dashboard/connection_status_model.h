#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QObject>
#include <QtCore/QProperty>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "account/account_verdict.h"
#include "connect/connect_flow.h"
#include "connect/connect_flow_rules.h"
#include "enum/core_enums.h"
#include "enum/line_hint.h"
#include "pages/dashboard/dashboard_elements.h"
#include "providers/cell.h"

class AppLocalizations;

// The status line's and the details' decisions, pure.
namespace connection_status {

// The colours of the status line: the brand blue, the theme's error colour, on-surface-variant
// at 50 %, amber and green.
enum class Tint { blue, error, muted, amber, green };
QString tintName(Tint tint);

struct LineInputs {
    bool guestProvisioning = false;
    bool isStart = false;
    // A start under way (the power disc spins): the start transaction, before isStart turns.
    bool startTx = false;
    CoreStatus coreStatus = CoreStatus::disconnected;
    std::optional<LineHint> lineHint;
    bool honest = false;
    ConnectFlowState flow;
    // The account guard's state while the tunnel is not running.
    std::optional<AccountUnusableState> idleAccount;
};

struct Line {
    int row = 0;  // the first matching row, 1 to 10
    QString text;
    Tint tint = Tint::blue;
    bool accountLabel = false;   // the text is the account's label
    bool toneConnected = false;  // green time and a breathing dot
    bool tappable = false;       // steps to show and no account label
    bool operator==(const Line&) const = default;
};
Line lineOf(const AppLocalizations& texts, const LineInputs& in);

// "Start core", "Authorize network driver", …
QString connectStepLabel(const AppLocalizations& texts, ConnectStepId id);
// The reason's text and the detail, joined by " · " when both are there; none without either.
std::optional<QString> stepSubText(const AppLocalizations& texts, const ConnectStepState& step);
QString repairLabel(const AppLocalizations& texts, ConnectRepair repair);

}  // namespace connection_status

// The steps of the current connect-flow round as the details list them, in the round's order;
// a change of a step's status or texts changes its row in place.
class ConnectFlowStepsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        LabelRole = Qt::UserRole + 1,  // the step's label
        StatusRole,                    // "pending", "running", "ok", "warn" or "fail"
        SubTextRole,                   // the failure text; "" for none
        SubTintRole,                   // "error" when failed, "amber" when warning, else "muted"
        RepairRole,                    // the repair's label; "" without one
        ClosesDetailsRole,             // the repair leads elsewhere: the details close first
        IsLastRole,                    // the last row draws no connector
    };

    ConnectFlowStepsModel(const ConnectFlow& flow, const AppLocalizations& texts, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes the flow's current steps, changing rows in place when the round is the same.
    void refresh();

private:
    const ConnectFlow& _flow;
    const AppLocalizations& _texts;
    std::vector<ConnectStepState> _steps;
};

// The time and the status pill under the power button, and the connection details they open.
// On the event loop; one per dashboard page.
class ConnectionStatusModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(bool toneConnected READ toneConnected NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString tint READ tint NOTIFY changed)
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed)
    Q_PROPERTY(QString tip READ tip NOTIFY changed)
    Q_PROPERTY(bool hasSteps READ hasSteps NOTIFY changed)
    Q_PROPERTY(bool autoRepaired READ autoRepaired NOTIFY changed)
    Q_PROPERTY(QObject* steps READ steps CONSTANT)

public:
    // Where the details' content lives.
    static const QUrl DETAILS_DIALOG;

    explicit ConnectionStatusModel(const DashboardElementServices& services, QObject* parent = nullptr);

    QString timeText() const { return _time; }
    bool toneConnected() const { return _line.toneConnected; }
    QString text() const { return _line.text; }
    QString tint() const { return connection_status::tintName(_line.tint); }
    bool tappable() const { return _line.tappable; }
    // "Tap the switch for details" while the account's label shows; "" otherwise.
    QString tip() const;
    bool hasSteps() const { return !_s.flow.state().steps.empty(); }
    bool autoRepaired() const { return _s.flow.state().autoRepaired; }
    QObject* steps() { return &_steps; }
    const connection_status::Line& line() const { return _line; }

    // A tap on the pill: opens the details while tappable.
    Q_INVOKABLE void openDetails();
    // The details' buttons: the step's repair (the details have closed first when it leads
    // elsewhere), and the re-check. Without the connect-flow manager they do nothing.
    Q_INVOKABLE void repair(int row);
    Q_INVOKABLE void recheck();

signals:
    void changed();

private:
    void refresh();

    DashboardElementServices _s;
    ConnectFlowStepsModel _steps;
    connection_status::Line _line;
    QString _time;
    std::vector<Subscription> _watches;
    QPropertyNotifier _hintWatch;
};
