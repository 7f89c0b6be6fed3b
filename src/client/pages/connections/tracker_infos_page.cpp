/*
 * Holds the search, keyword, scroll and connection state behind both pages. Each setter copies the
 * state, changes one field and passes the copy to setState, the single place that stores it,
 * refreshes the rows and emits the signals.
 */
#include "pages/connections/tracker_infos_page.h"

TrackerInfosPage::TrackerInfosPage(Clock& clock, const AppLocalizations& texts, QObject* parent)
    : QObject(parent), _rows(clock, texts) {}

TrackerInfosPage::~TrackerInfosPage() = default;

void TrackerInfosPage::search(const QString& query) {
    TrackerInfosState next = _state;
    next.query = query;
    setState(std::move(next));
}

void TrackerInfosPage::setKeywords(const QStringList& keywords) {
    TrackerInfosState next = _state;
    next.keywords.assign(keywords.begin(), keywords.end());
    setState(std::move(next));
}

void TrackerInfosPage::setAutoScrollToEnd(bool on) {
    TrackerInfosState next = _state;
    next.autoScrollToEnd = on;
    setState(std::move(next));
}

void TrackerInfosPage::setTrackerInfos(std::vector<TrackerInfo> infos) {
    TrackerInfosState next = _state;
    next.trackerInfos = std::move(infos);
    setState(std::move(next));
}

void TrackerInfosPage::setState(TrackerInfosState next) {
    if (next == _state) {
        return;
    }
    _state = std::move(next);
    const std::vector<TrackerInfo> shown = TrackerInfosStateExt::list(_state);
    // A new state can yield the same rows; then the model is left alone and only stateChanged is
    // emitted.
    if (shown != _rows.rows()) {
        _rows.setRows(shown);
        // Counted before the signal, so its handlers find the new number.
        ++_shownChanges;
        emit shownChanged();
    }
    emit stateChanged();
}
