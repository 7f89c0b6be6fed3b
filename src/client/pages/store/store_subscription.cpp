/*
 * Turns the subscription address into an applied profile through one coroutine whose steps run
 * strictly in order, each feeding the next: address, download, labelling, file, then store and
 * apply. An exception from a step skips the ones after it and ends in the catch block.
 */
#include "pages/store/store_subscription.h"

#include "common/log_sink.h"
#include "common/string_null_ext.h"
#include "common/utils_ext.h"
#include "l10n/app_localizations.h"
#include "models/subscription_info_ext.h"

QString storeProfileLabel(const Profile& profile, const std::optional<QString>& disposition) {
    // The id goes to text directly: 64-bit ids lose digits in a double.
    return StringNullExt::takeFirstValid(std::optional<QString>(profile.label),
                                         {UtilsExt::getFileNameForDisposition(disposition), QString::number(profile.id)})
        .trimmed();
}

QCoro::Task<void> _autoFetchSubscribe(StoreSubscriptionServices services, const AppLocalizations& texts, LogSink& log,
                                      std::function<void(const QString&)> show, bool afterPurchase) {
    try {
        if (afterPurchase && services.refreshMembership) {
            services.refreshMembership();
        }
        const std::optional<QString> url = services.subscribeUrl();
        // Leaves before a profile is made or a file written, so this way out has nothing to clean
        // up.
        if (!url || !services.isAttach()) {
            show(texts.paySuccessRefreshSub());
            co_return;
        }
        const FileResponse response = co_await services.download(*url, afterPurchase);
        Profile profile = services.newProfile(*url);
        // Needs the profile from newProfile(), since its id is the label's last resort.
        profile.label = storeProfileLabel(profile, response.header("content-disposition"));
        profile.subscriptionInfo = SubscriptionInfoExt::formHString(response.header("subscription-userinfo"));
        const Profile saved = co_await services.saveFile(std::move(profile), response.body);
        // Passes on the answer of saveFile(), as the local profile was moved from and lacks the
        // update time.
        co_await services.putAndApply(saved);
        show(texts.subAutoAdded());
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("auto-fetch subscription failed: ") + QString::fromUtf8(e.what()));
        show(texts.paySuccessSubFailManual());
    }
}
