#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "models/profile_downloader.h"

class LogSink;
class ProviderContainer;

namespace subscription_refresh {

// A URL without its "flag" query parameter; a URL left without other parameters, or one that
// does not parse, comes back unchanged.
QString withoutFlag(const QString& url);

// The first profile whose URL equals `url`, or equals it once "flag" is removed from both.
std::optional<Profile> findProfile(const std::vector<Profile>& profiles, const QString& url);

}  // namespace subscription_refresh

// The manual refresh of the service's subscription, behind the current-node card's refresh
// button and the node page's: download through the gateway, create or update the
// "gateway://subscription" profile, make it current and apply it. The card's run also clears
// the failed first fetch and lets a waiting auto-connect go; the page's re-probes blocked nodes
// instead and logs nothing on failure. One run at a time per refresher; one per button.
class SubscriptionRefresher : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum class Variant { card, page };

    struct Services {
        ProviderContainer& cells;
        LogSink& log;
        // "gateway://subscription" while signed in, else none.
        std::function<std::optional<QString>()> subscribeUrl;
        std::function<bool()> isAttach;
        // The forced download of the subscription; fails with the gateway's error.
        std::function<QCoro::Task<FileResponse>(QString url)> download;
        // A new profile for `url`: a fresh id, the label when given else the id in decimal.
        std::function<Profile(const QString& url, const std::optional<QString>& label)> newProfile;
        // Writes the profile's file, answering it with the update time stamped.
        std::function<QCoro::Task<Profile>(Profile profile, QByteArray body)> saveFile;
        // Stores the profile, makes it current and applies it with force.
        std::function<QCoro::Task<void>(Profile profile)> putAndApply;
        std::function<QCoro::Task<void>(QString reason)> consumePendingAutoConnect;
        // The page's re-probe of blocked nodes among the selectable ones.
        std::function<QCoro::Task<void>()> recheckBlocked;
        // The connection-trouble dialog with the subscription-failure texts; `retry` runs after a
        // successful reconnect. Ends when the dialog has closed.
        std::function<QCoro::Task<void>(std::function<void()> retry)> showTrouble;
        // "Subscription refreshed" on green for 2 s.
        std::function<void()> showSuccess;
    };

    SubscriptionRefresher(Services services, Variant variant, QObject* parent = nullptr);
    ~SubscriptionRefresher() override;

    bool busy() const { return _busy; }
    // Ignored while busy.
    Q_INVOKABLE void refresh();

signals:
    void busyChanged();

private:
    static QCoro::Task<void> run(QPointer<SubscriptionRefresher> self, Services services, Variant variant, quint64 generation);
    static QCoro::Task<void> body(Services services, QString url, Variant variant);
    void setBusy(bool busy);

    Services _s;
    Variant _variant;
    bool _busy = false;
    // Raised by every run, so a run that ends after a newer one began leaves busy to it.
    quint64 _generation = 0;
};
