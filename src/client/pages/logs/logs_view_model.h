#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/throttler.h"
#include "models/app_state.h"
#include "models/log.h"
#include "pages/logs/log_list_model.h"
#include "providers/cell.h"

class AppLocalizations;
class GlobalState;
class LogsControllerExt;
class ProviderContainer;
class SafeRunner;

// The log page's state over the global log list: its view state in one value (entries,
// keywords, query, following), the entries as they stand when the page opens, then at most one
// update per 300 ms (throttled under the tag `logs`, by a throttle of the page's own, so that the
// rail's page and a pushed one both follow) taking the latest list at the end of the next frame
// when it differs; and the export. Each page has its own; it lives as long as its page.
class LogsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pages")
    Q_PROPERTY(LogListModel* rows READ rows CONSTANT)
    // No entry passes the filter.
    Q_PROPERTY(bool empty READ empty NOTIFY shownChanged)
    Q_PROPERTY(bool autoScrollToEnd READ autoScrollToEnd NOTIFY stateChanged)
    // How many entries pass the filter and a count of the changes of that list: what following
    // watches.
    Q_PROPERTY(QVariantList shownMark READ shownMark NOTIFY shownChanged)

public:
    static constexpr Micros UPDATE_THROTTLE = std::chrono::milliseconds{300};

    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        Clock& clock;
        SafeRunner& runner;
        LogsControllerExt& logs;
        GlobalState& global;
        // Resumes at the end of the next drawn frame (or shortly after when none is drawn).
        std::function<QCoro::Task<void>()> afterFrame;
    };

    explicit LogsViewModel(Services services, QObject* parent = nullptr);
    ~LogsViewModel() override;

    const LogsState& state() const { return _state; }
    LogListModel* rows() { return &_rows; }
    bool empty() const { return _rows.rowCount() == 0; }
    bool autoScrollToEnd() const { return _state.autoScrollToEnd; }
    QVariantList shownMark() const { return {_rows.rowCount(), _shownChanges}; }

    Q_INVOKABLE void search(const QString& query);
    Q_INVOKABLE void setKeywords(const QStringList& keywords);
    Q_INVOKABLE void setAutoScrollToEnd(bool on);
    // The save-as action.
    Q_INVOKABLE void exportLogs();

    // The export: the entries as they stand into a file the user picks, then "Export Success";
    // a failure is logged and shown as a notice by safeRun, a cancel shows nothing.
    QCoro::Task<void> handleExport();

signals:
    void stateChanged();
    void shownChanged();

private:
    void setState(LogsState next);
    void updateStep();
    QCoro::Task<void> showAfterFrame(std::vector<Log> list);

    Services _s;
    LogsState _state;
    LogListModel _rows;
    int _shownChanges = 0;
    SharedFixedList<Log> _pending;
    Throttler _throttle;
    Subscription _logsWatch;
};
