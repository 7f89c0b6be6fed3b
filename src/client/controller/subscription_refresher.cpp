/*
 * Runs one manual subscription refresh from the button press to the success notice or the trouble
 * dialog. refresh() guards against a second run and starts run(), which checks the preconditions,
 * awaits body() for the actual work and then deals with the outcome. Both are static and work on a
 * copy of the services, so a run can finish after its refresher is gone; the cells and the log are
 * held by reference and must outlive it. `_busy` and `_generation` are the state that successive
 * runs share.
 */
#include "controller/subscription_refresher.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <exception>
#include <utility>

#include "common/async/detached.h"
#include "common/log_sink.h"
#include "common/utils_ext.h"
#include "models/subscription_info_ext.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"

namespace subscription_refresh {

// "?token=1&flag=x" becomes "?token=1", while "?flag=x" stays as it is. A URL without the
// parameter is returned verbatim and not rebuilt by QUrl, which could change its spelling.
QString withoutFlag(const QString& url) {
    QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.hasQuery()) {
        return url;
    }
    QUrlQuery query(parsed);
    if (!query.hasQueryItem(QStringLiteral("flag"))) {
        return url;
    }
    query.removeAllQueryItems(QStringLiteral("flag"));
    if (query.isEmpty()) {
        return url;  // nothing else left: compared with its query untouched
    }
    parsed.setQuery(query);
    return parsed.toString();
}

std::optional<Profile> findProfile(const std::vector<Profile>& profiles, const QString& url) {
    // Stripped once for the whole loop. A stored "?token=1&flag=a" thus matches a requested
    // "?token=1&flag=b"; with several matches, list order decides.
    const QString bare = withoutFlag(url);
    for (const Profile& profile : profiles) {
        if (profile.url == url || withoutFlag(profile.url) == bare) {
            return profile;
        }
    }
    return std::nullopt;
}

}  // namespace subscription_refresh

SubscriptionRefresher::SubscriptionRefresher(Services services, Variant variant, QObject* parent)
    : QObject(parent), _s(std::move(services)), _variant(variant) {}

SubscriptionRefresher::~SubscriptionRefresher() = default;

void SubscriptionRefresher::setBusy(bool busy) {
    if (_busy != busy) {
        _busy = busy;
        emit busyChanged();
    }
}

void SubscriptionRefresher::refresh() {
    if (_busy) {
        return;
    }
    // Set before run() is called, because a QCoro task starts at once and may clear the flag
    // before it first suspends.
    setBusy(true);
    detached(run(this, _s, _variant, ++_generation));
}

QCoro::Task<void> SubscriptionRefresher::body(Services s, QString url, Variant variant) {
    const FileResponse response = co_await s.download(url);
    const std::optional<QString> disposition = response.header(QByteArrayLiteral("content-disposition"));
    const std::optional<QString> userinfo = response.header(QByteArrayLiteral("subscription-userinfo"));
    // Looked up after the download, so changes made to the profiles while it ran are taken into
    // account.
    std::optional<Profile> stored = subscription_refresh::findProfile(s.cells.read(profilesProvider), url);
    Profile profile;
    if (stored) {
        profile = *stored;
        // The stored profile keeps its other fields, but takes over the requested URL, which may
        // differ in its "flag".
        profile.url = url;
    } else {
        profile = s.newProfile(url, UtilsExt::getFileNameForDisposition(disposition));
    }
    profile.subscriptionInfo = SubscriptionInfoExt::formHString(userinfo);
    const Profile saved = co_await s.saveFile(std::move(profile), response.body);
    co_await s.putAndApply(saved);
    // Reached only once the profile is saved and applied: an exception from an earlier step skips
    // both follow-ups.
    if (variant == Variant::card) {
        s.cells.notifier(bootstrapFailedProvider).setValue(false);
        co_await s.consumePendingAutoConnect(QStringLiteral("manual refresh"));
    } else if (s.recheckBlocked) {
        co_await s.recheckBlocked();
    }
}

QCoro::Task<void> SubscriptionRefresher::run(QPointer<SubscriptionRefresher> self, Services s, Variant variant,
                                             quint64 generation) {
    const std::optional<QString> url = s.subscribeUrl ? s.subscribeUrl() : std::nullopt;
    // Having no URL or not being attached is no failure: the run ends with neither a notice nor a
    // dialog. An empty callable counts the same.
    if (!url || !s.isAttach || !s.isAttach()) {
        if (self) {
            self->setBusy(false);
        }
        co_return;
    }
    // C++ allows no co_await inside a catch block, so the failure is kept here and the dialog is
    // awaited further down.
    std::exception_ptr failure;
    try {
        co_await body(s, *url, variant);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (self) {
            s.showSuccess();
            self->setBusy(false);
        }
        co_return;
    }
    if (variant == Variant::card) {
        QString reason;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
            reason = QStringLiteral("unknown error");
        }
        // Logged before the check of `self`, so the failure is recorded even when the refresher
        // has gone.
        s.log.warning(QStringLiteral("manual refresh subscription failed: ") + reason);
    }
    if (!self) {
        co_return;
    }
    // Cleared before the dialog opens, otherwise the retry's refresh() would return at its busy
    // check.
    self->setBusy(false);
    // A failure of the dialog itself ends here too: busy cleared, nothing passed on.
    try {
        co_await s.showTrouble([self] {
            if (self) {
                self->refresh();
            }
        });
    } catch (...) {
        if (variant == Variant::card) {
            s.log.warning(QStringLiteral("manual refresh subscription failed: the trouble dialog could not be shown"));
        }
    }
    // The retry after a reconnect is a newer run: its busy stays.
    if (self && self->_generation == generation) {
        // If run 1 fails and its dialog starts run 2, `_generation` is 2 and run 1 skips this
        // line.
        self->setBusy(false);
    }
}
