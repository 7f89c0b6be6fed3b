#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "enum/core_enums.h"
#include "l10n/copy_table.h"
#include "pages/system_diagnostics/diagnostics_rules.h"
#include "widgets/page_view_model.h"

class DialogService;
class GatewayClient;
class LogSink;

// One check's row: its fixed key and title and what the last check set.
struct DiagnosticsRow {
    QString key;
    QString title;
    DiagnosticsOutcome outcome;
};

// The eight rows of the diagnostics page, in their fixed order.
class DiagnosticsRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,  // the check's key ("net", "gw", ...)
        TitleRole,                   // the check's name in the page's language
        StateRole,                   // DiagnosticsState as an int
        DetailRole,                  // the detail text; empty while checking
        FixLabelRole,                // the fix button's label; empty without a fix
        IconRole,                    // the state's icon ("spinner" while checking)
        ColorRole,                   // the detail's colour role: "green", "orange", "red" or "muted"
    };

    explicit DiagnosticsRowsModel(std::vector<DiagnosticsRow> rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<DiagnosticsRow>& rows() const { return _rows; }
    // Sets the row of `key` in one change; an unknown key changes nothing.
    void set(const QString& key, DiagnosticsOutcome outcome);
    // Every row back to checking, in one change.
    void resetAll();

private:
    std::vector<DiagnosticsRow> _rows;
};

// The system diagnostics page: eight checks run strictly one after another, each row's result
// set before the next check starts; fixes and "Reconnect" end by running all checks. A run
// asked for while one runs is dropped. Once the page has gone, nothing more is set or shown,
// though a fix or reconnect already under way finishes in the gateway.
class SystemDiagnosticsViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString recheckText READ recheckText CONSTANT)
    Q_PROPERTY(QString reconnectText READ reconnectText CONSTANT)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)

public:
    static const QUrl PAGE;

    struct Services {
        GatewayClient& gateway;
        // A TCP connection to the deployment's probe address: true when it opened.
        std::function<QCoro::Task<bool>()> probeInternet;
        std::function<CoreStatus()> coreStatus;
        // The gateway's connection repair alone, and under its progress dialog: whether the
        // gateway answers again.
        std::function<QCoro::Task<bool>()> repairConnection;
        std::function<QCoro::Task<bool>(QObject* screen)> runReconnectWithProgress;
        // The repair's 2 s toast, green on success, red otherwise.
        std::function<void(QObject* screen, QString text, bool success)> showRepairToast;
        // The repair texts the page shows: its title, the reconnect label and the toast's texts.
        QString title;
        QString reconnectLabel;
        QString restoredText;
        QString stillFailingText;
        // The current message locale name: the language of the page's own texts.
        QString locale;
    };

    explicit SystemDiagnosticsViewModel(Services services, QObject* parent = nullptr);

    QString title() const;
    QString recheckText() const;
    QString reconnectText() const;
    bool running() const { return _running; }
    DiagnosticsRowsModel& rows() { return _rows; }
    QObject* rowsObject() { return &_rows; }

    // Runs all checks unless a run is under way.
    Q_INVOKABLE void runAll();
    // The fix of the row at `index`, when it has one and no run is under way.
    Q_INVOKABLE void fix(int index);
    // The connection repair with its progress dialog, its toast and a run of all checks.
    Q_INVOKABLE void reconnect();

    QCoro::Task<void> doRunAll();
    QCoro::Task<void> doFix(DiagnosticsFix fix);
    QCoro::Task<void> doReconnect();

signals:
    void runningChanged();

private:
    bool alive() const { return shown(); }
    void setRunning(bool running);

    Services _s;
    copy_table::CopyLanguage _language;
    DiagnosticsRowsModel _rows;
    bool _running = false;
};

// Pushes a new diagnostics page on the root navigator and returns at once; the page's model
// goes with the page.
void openSystemDiagnostics(DialogService& dialogs, SystemDiagnosticsViewModel::Services services);
