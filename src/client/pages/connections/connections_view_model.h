#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "pages/connections/tracker_infos_page.h"

class LogSink;

// The connections page's state: the core's live connections, asked for at the end of the first
// frame and then one second after each answer, at the end of the next frame; closing one or all.
// The cycle ends with the page (this object, which its page owns).
class ConnectionsViewModel : public TrackerInfosPage {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pages")

public:
    // Between the end of one refresh and the frame of the next.
    static constexpr Micros REFRESH_INTERVAL = std::chrono::seconds{1};

    struct Services {
        Clock& clock;
        const AppLocalizations& texts;
        LogSink& log;
        // CoreController::getConnections: empty without an answer, throws for an undecodable one.
        std::function<QCoro::Task<std::vector<TrackerInfo>>()> getConnections;
        // CoreController::closeConnection and closeConnections, not awaited.
        std::function<void(QString id)> closeConnection;
        std::function<void()> closeConnections;
        // Resumes at the end of the next drawn frame (or shortly after when none is drawn).
        std::function<QCoro::Task<void>()> afterFrame;
    };

    explicit ConnectionsViewModel(Services services, QObject* parent = nullptr);
    ~ConnectionsViewModel() override;

    // The row's close button and the sweep action: the request, then one refresh.
    Q_INVOKABLE void closeConnection(const QString& id);
    Q_INVOKABLE void closeAll();

    // One refresh: the answer replaces the connections of the state current when it lands. An
    // answer that cannot be read is logged and leaves the list as it was.
    QCoro::Task<void> updateConnections();

private:
    QCoro::Task<void> cycleStep();
    QCoro::Task<void> closeThenRefresh(std::function<void()> close);

    Services _s;
    std::unique_ptr<Timer> _refreshTimer;
};
