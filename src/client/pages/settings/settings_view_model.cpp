/*
 * Supplies the settings page's title, language names and ordered rows to the shared list model it
 * derives from. The rows are built from the current texts on each call, and the device row appears
 * only while the session callback returns true.
 */
#include "pages/settings/settings_view_model.h"

#include <QtCore/QHash>

#include <utility>

#include "l10n/app_localizations.h"

SettingsViewModel::SettingsViewModel(Services services, std::function<bool()> hasSession, QObject* parent)
    : SettingsListModel(std::move(services), parent), _hasSession(std::move(hasSession)) {
    // Called here and not in the base constructor: only now is _hasSession set and do virtual
    // calls reach this class's overrides.
    start();
}

QString SettingsViewModel::localeName(const std::optional<QString>& tag, const QString& followSystem) {
    if (!tag) {
        return followSystem;
    }
    static const QHash<QString, QString> names{
        {QStringLiteral("zh_CN"), QStringLiteral("简体中文")}, {QStringLiteral("zh_TW"), QStringLiteral("繁體中文")},
        {QStringLiteral("en"), QStringLiteral("English")},     {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},     {QStringLiteral("fa"), QStringLiteral("فارسی")},
    };
    // The tag doubles as the fallback. The lookup is exact, so "zh-CN" with a hyphen comes back as
    // it is.
    return names.value(*tag, *tag);
}

QString SettingsViewModel::pageTitle() const { return _s.texts.settings(); }

QString SettingsViewModel::languageName(const std::optional<QString>& tag) const {
    return localeName(tag, _s.texts.followSystemLang());
}

std::vector<SettingsListRow> SettingsViewModel::buildSettingsRows() {
    const AppLocalizations& t = _s.texts;
    std::vector<SettingsListRow> rows{
        languageRow(),
        openRow(QStringLiteral("theme"), QStringLiteral("palette"), t.theme(), t.themeDesc()),
        openRow(QStringLiteral("hotKey"), QStringLiteral("keyboard"), t.hotkeyManagement(), t.hotkeyManagementDesc()),
        loopbackRow(t),
        openRow(QStringLiteral("applicationSetting"), QStringLiteral("settings"), t.application(), t.applicationDesc()),
    };
    // Asked again on each build, so a session that starts or ends shows only after the rows are
    // rebuilt. The callback must not be empty, since calling an empty std::function throws.
    if (_hasSession()) {
        rows.push_back(openRow(QStringLiteral("deviceManagement"), QStringLiteral("devices"), t.deviceManagement(),
                               t.deviceManagementDesc()));
    }
    rows.push_back(openRow(QStringLiteral("rescueImport"), QStringLiteral("shield"), t.emergencyRescue(), t.rescueDesc()));
    rows.push_back(openRow(QStringLiteral("logs"), QStringLiteral("terminal"), t.runtimeLog(), t.runtimeLogDesc()));
    return rows;
}
