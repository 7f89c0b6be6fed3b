/*
 * Mirrors the global requests list into the page. Each change is stored in _pending at once, while
 * a throttled updateStep compares the stored list with the shown one and, when they differ, has it
 * shown after the next frame.
 */
#include "pages/connections/requests_view_model.h"

#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "common/throttler.h"
#include "providers/app_cells.h"
#include "providers/container.h"

namespace {

std::vector<TrackerInfo> listOf(const SharedFixedList<TrackerInfo>& list) {
    // A null list counts as an empty one.
    if (!list) {
        return {};
    }
    const QList<TrackerInfo> entries = list->list();
    return {entries.begin(), entries.end()};
}

}  // namespace

RequestsViewModel::RequestsViewModel(Services services, QObject* parent)
    : TrackerInfosPage(services.clock, services.texts, parent), _s(std::move(services)) {
    _pending = _s.cells.read(requestsProvider);
    setTrackerInfos(listOf(_pending));
    _requestsWatch = _s.cells.listen(requestsProvider, [this](const SharedFixedList<TrackerInfo>&, const SharedFixedList<TrackerInfo>& next) {
        _pending = next;
        // The throttled call may run after the page has closed; the guarded pointer then reads
        // null and the call does nothing.
        QPointer<RequestsViewModel> self(this);
        _s.throttler.call(
            FunctionTag::requests,
            [self] {
                if (self) {
                    self->updateStep();
                }
            },
            UPDATE_THROTTLE);
    });
}

RequestsViewModel::~RequestsViewModel() = default;

void RequestsViewModel::updateStep() {
    std::vector<TrackerInfo> list = listOf(_pending);
    if (list == state().trackerInfos) {
        return;
    }
    // The list is fixed here, before the frame wait; a later change to _pending does not alter it.
    detached(showAfterFrame(std::move(list)));
}

QCoro::Task<void> RequestsViewModel::showAfterFrame(std::vector<TrackerInfo> list) {
    QPointer<RequestsViewModel> self(this);
    co_await _s.afterFrame();
    if (self) {
        setTrackerInfos(std::move(list));
    }
}
