#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include <qcoro/qcorotask.h>

#include "models/tracker_info.h"
#include "pages/connections/tracker_info_list_model.h"

class AppLocalizations;
class Clock;

// What the connections and the requests page share: the page's view state in one value (the
// connections, keywords, query and following flag), told only when it changes, and the rows that
// pass its filter. Lives as long as its page; its waits check that it still does.
class TrackerInfosPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pages")
    Q_PROPERTY(TrackerInfoListModel* rows READ rows CONSTANT)
    // No connection passes the filter.
    Q_PROPERTY(bool empty READ empty NOTIFY shownChanged)
    Q_PROPERTY(bool autoScrollToEnd READ autoScrollToEnd NOTIFY stateChanged)
    // How many connections pass the filter and a count of the changes of that list: what
    // following watches.
    Q_PROPERTY(QVariantList shownMark READ shownMark NOTIFY shownChanged)

public:
    TrackerInfosPage(Clock& clock, const AppLocalizations& texts, QObject* parent = nullptr);
    ~TrackerInfosPage() override;

    const TrackerInfosState& state() const { return _state; }
    TrackerInfoListModel* rows() { return &_rows; }
    bool empty() const { return _rows.rowCount() == 0; }
    bool autoScrollToEnd() const { return _state.autoScrollToEnd; }
    QVariantList shownMark() const { return {_rows.rowCount(), _shownChanges}; }

    // The search text, as typed.
    Q_INVOKABLE void search(const QString& query);
    // The keyword chips' whole list.
    Q_INVOKABLE void setKeywords(const QStringList& keywords);
    Q_INVOKABLE void setAutoScrollToEnd(bool on);

signals:
    void stateChanged();
    // The filtered list changed.
    void shownChanged();

protected:
    // Replaces the connections, keeping keywords, query and following as they are now.
    void setTrackerInfos(std::vector<TrackerInfo> infos);

private:
    void setState(TrackerInfosState next);

    TrackerInfosState _state;
    TrackerInfoListModel _rows;
    int _shownChanges = 0;
};
