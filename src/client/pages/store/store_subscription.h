#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/profile.h"
#include "models/profile_downloader.h"

class AppLocalizations;
class LogSink;

// What adding a bought subscription as a profile works with, bound by the composition root.
struct StoreSubscriptionServices {
    // "gateway://subscription" while a gateway session exists, else none.
    std::function<std::optional<QString>()> subscribeUrl;
    // Whether the application controller has attached the core.
    std::function<bool()> isAttach;
    // The subscription as a file reply; `force` bypasses the cached one. Fails with the
    // download's error.
    std::function<QCoro::Task<FileResponse>(QString url, bool force)> download;
    // A new profile for the address: a fresh id, updated every day.
    std::function<Profile(const QString& url)> newProfile;
    // Writes the profile's file and answers the profile with its update time.
    std::function<QCoro::Task<Profile>(Profile profile, QByteArray body)> saveFile;
    // Stores the profile, makes it current and applies it.
    std::function<QCoro::Task<void>(Profile profile)> putAndApply;
    // The membership's forced refresh, not awaited.
    std::function<void()> refreshMembership;
};

// After a confirmed payment: downloads the subscription and adds it as one more profile, current
// and applied, labelled with the file name of its "content-disposition" or else its id in
// decimal, with the figures of its "subscription-userinfo". The purchase refreshes the membership
// first and downloads with force. Shows what happened through `show` (which drops a message for
// a screen that went); never fails: a failure is logged and shown.
QCoro::Task<void> _autoFetchSubscribe(StoreSubscriptionServices services, const AppLocalizations& texts, LogSink& log,
                                      std::function<void(const QString&)> show, bool afterPurchase);

// The new profile's label: the profile's own, the disposition's file name, else its id in decimal.
QString storeProfileLabel(const Profile& profile, const std::optional<QString>& disposition);
