#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "models/app_state.h"
#include "pages/connections/tracker_infos_page.h"
#include "providers/cell.h"

class ProviderContainer;
class Throttler;

// The requests page's state over the global requests list: the list as it stands when the page
// opens, then at most one update per 300 ms (throttled under the tag `requests`) that takes the
// latest list at the end of the next frame, when it differs from the shown one. Lives as long as
// its page.
class RequestsViewModel : public TrackerInfosPage {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pages")

public:
    static constexpr Micros UPDATE_THROTTLE = std::chrono::milliseconds{300};

    struct Services {
        ProviderContainer& cells;
        Clock& clock;
        const AppLocalizations& texts;
        Throttler& throttler;
        // Resumes at the end of the next drawn frame (or shortly after when none is drawn).
        std::function<QCoro::Task<void>()> afterFrame;
    };

    explicit RequestsViewModel(Services services, QObject* parent = nullptr);
    ~RequestsViewModel() override;

private:
    void updateStep();
    QCoro::Task<void> showAfterFrame(std::vector<TrackerInfo> list);

    Services _s;
    SharedFixedList<TrackerInfo> _pending;
    Subscription _requestsWatch;
};
