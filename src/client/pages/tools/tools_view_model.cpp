/*
 * Supplies the texts and rows that the shared settings list shows on this page. Row order is the
 * order of the returned vector, and labels are read from the catalogue on each build, so a rebuild
 * picks up its current texts.
 */
#include "pages/tools/tools_view_model.h"

#include <utility>

#include "l10n/app_localizations.h"

// Called here and not in the base constructor, where virtual calls would not yet reach this
// class's overrides.
ToolsViewModel::ToolsViewModel(Services services, QObject* parent) : SettingsListModel(std::move(services), parent) { start(); }

QString ToolsViewModel::pageTitle() const { return _s.texts.tools(); }

// Only an absent tag gives the default text; an empty one is still looked up.
QString ToolsViewModel::languageName(const std::optional<QString>& tag) const {
    return tag ? _s.texts.lookup(*tag) : _s.texts.defaultText();
}

std::vector<SettingsListRow> ToolsViewModel::buildSettingsRows() {
    const AppLocalizations& t = _s.texts;
    return {
        languageRow(),
        openRow(QStringLiteral("theme"), QStringLiteral("palette"), t.theme(), t.themeDesc()),
        openRow(QStringLiteral("backupAndRestore"), QStringLiteral("sync"), t.backupAndRestore(), t.backupAndRestoreDesc()),
        openRow(QStringLiteral("hotKey"), QStringLiteral("keyboard"), t.hotkeyManagement(), t.hotkeyManagementDesc()),
        loopbackRow(t),
        openRow(QStringLiteral("applicationSetting"), QStringLiteral("settings"), t.application(), t.applicationDesc()),
        openRow(QStringLiteral("rescueImport"), QStringLiteral("shield"), t.emergencyRescue(), t.rescueDesc()),
    };
}
