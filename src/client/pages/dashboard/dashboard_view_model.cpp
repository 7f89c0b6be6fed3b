/*
 * Runs the dashboard's dialogs and link actions and supplies the easing for its animated slots.
 * Both link dialogs go through `showActionSheet`, which hands this object to the dialog content as
 * its `model`. The language choice is a coroutine that builds its rows, waits for the dialog and
 * then writes the locale to the settings cell; since the view model may be destroyed during that
 * wait, a shared flag tells the coroutine whether it may still touch members.
 */
#include "pages/dashboard/dashboard_view_model.h"

#include <algorithm>
#include <cmath>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "l10n/app_localizations.h"
#include "pages/dashboard/dashboard_elements.h"
#include "pages/dashboard/dashboard_notices.h"
#include "models/app_settings.h"
#include "platform/clipboard.h"
#include "platform/url_launcher.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

// The short success message's green and how long "Copied" stays.
const QColor DASHBOARD_SUCCESS_GREEN = QColor::fromRgba(0xFF66BB6A);
constexpr std::chrono::milliseconds DASHBOARD_COPIED_FOR{1000};

}  // namespace

namespace dashboard {

// The two guards also cover an empty span: when `begin` equals `end`, one of them returns for any
// ordinary number, so the division below never sees zero.
double entrance(double progress, double begin, double end) {
    if (progress <= begin) {
        return 0.0;
    }
    if (progress >= end) {
        return 1.0;
    }
    // With begin 0.2, end 0.6 and progress 0.3, t is 0.25 and the result is 1 - 0.75³, about 0.58.
    const double t = (progress - begin) / (end - begin);
    return 1.0 - std::pow(1.0 - t, 3.0);
}

std::vector<LanguageRow> languageRows(const AppLocalizations& texts) {
    // Language names stay in their own script whatever the current locale; only the first row is
    // translated.
    return {
        {std::nullopt, texts.followSystemLang()},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("fa"), QStringLiteral("فارسی")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("zh_CN"), QStringLiteral("简体中文")},
        {QStringLiteral("zh_TW"), QStringLiteral("繁體中文")},
    };
}

int languageRowIndex(const std::vector<LanguageRow>& rows, const std::optional<QString>& stored) {
    // Optionals compare by presence first, so an empty `stored` matches only the first row and
    // gives 0; "ja" gives 3 and "de" gives -1.
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const LanguageRow& row) { return row.value == stored; });
    return found == rows.end() ? -1 : int(found - rows.begin());
}

}  // namespace dashboard

DashboardViewModel::DashboardViewModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

// A suspended `pickLanguage` holds its own share of the flag, so it can still read it after this
// object is gone.
DashboardViewModel::~DashboardViewModel() { *_alive = false; }

QObject* DashboardViewModel::elements() const { return _s.elements; }

QObject* DashboardViewModel::notices() const { return _s.notices; }

const QUrl DashboardViewModel::LINK_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Dashboard/LinkDialog.qml")};

void DashboardViewModel::showShareSheet() {
    showActionSheet(QStringLiteral("share"), QString(), true, _s.texts.share(), _s.shareUrl);
}

void DashboardViewModel::showTelegramSheet() {
    showActionSheet(QStringLiteral("send"), _s.texts.scanQrToJoin(), false, _s.texts.telegramGroup(), _s.telegramGroupUrl);
}

void DashboardViewModel::showActionSheet(const QString& icon, const QString& subtitle, bool copying, const QString& title,
                                         const QString& link) {
    // Without a navigator the request is dropped, not kept for later.
    if (!_s.dialogs.hasNavigator()) {
        return;
    }
    detached(_s.dialogs.showCommonDialog(CommonDialogRequest{
        .content = LINK_DIALOG,
        .properties = {{QStringLiteral("icon"), icon},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("subtitle"), subtitle},
                       {QStringLiteral("copying"), copying},
                       {QStringLiteral("link"), link},
                       {QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(this))}},
    }));
}

void DashboardViewModel::showLanguagePicker() { detached(pickLanguage()); }

QCoro::Task<void> DashboardViewModel::pickLanguage() {
    // Copied before the wait: after it, even reading `_alive` through a destroyed object would be
    // invalid.
    const std::shared_ptr<bool> alive = _alive;
    const std::vector<dashboard::LanguageRow> rows = dashboard::languageRows(_s.texts);
    OptionsRequest request{.title = _s.texts.language()};
    for (const dashboard::LanguageRow& row : rows) {
        // Options and texts are filled in step, so equal indexes belong together. An invalid
        // QVariant stands for following the system.
        request.options.append(row.value ? QVariant(*row.value) : QVariant());
        request.texts.append(row.name);
    }
    const std::optional<QString> stored = _s.cells.read(appSettingProvider).locale;
    // A stored language outside the table marks no row.
    request.current = stored ? QVariant(*stored) : QVariant();
    const OptionsResult result = co_await _s.dialogs.showOptions(std::move(request));
    // The flag is tested first because everything below uses members. `chosen` is needed as well
    // as the value: a dismissed dialog must not be taken for the follow-system row, whose value is
    // also invalid.
    if (!*alive || !result.chosen) {
        co_return;
    }
    // Stays empty for the follow-system row, which clears the stored locale.
    std::optional<QString> locale;
    if (result.value && result.value->isValid()) {
        locale = result.value->toString();
    }
    // The change is made to the settings passed in here, not to those read before the dialog
    // opened, so other edits made meanwhile are kept.
    _s.cells.notifier(appSettingProvider).update([&locale](AppSettingProps props) {
        props.locale = locale;
        return props;
    });
}

void DashboardViewModel::copyLink(const QString& link, QObject* dialog) {
    // A QPointer turns null if the dialog is destroyed before the check below.
    const QPointer<QObject> shown(dialog);
    if (!_s.clipboard.setText(link)) {
        return;
    }
    // A null dialog, or one without an `opened` property, counts as closed and gets no toast.
    if (shown && shown->property("opened").toBool()) {
        _s.dialogs.showToast(ToastRequest{.text = _s.texts.copied(), .color = DASHBOARD_SUCCESS_GREEN, .duration = DASHBOARD_COPIED_FOR});
    }
}

void DashboardViewModel::openLink(const QString& link) { _s.launcher.openUrl(link); }
