#pragma once

#include <QtQml/qqmlregistration.h>

#include <functional>

#include "widgets/settings_list_model.h"

// The settings page of the wide layouts: language (by fixed names), theme, hot keys, the
// loopback tool, the application switches, the account's devices while a session is held, the
// emergency recovery and the runtime log; developer mode and About below.
class SettingsViewModel final : public SettingsListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

public:
    // `hasSession`: whether the gateway holds a user id above 0 and both per-user keys; read
    // only while the list is built.
    SettingsViewModel(Services services, std::function<bool()> hasSession, QObject* parent = nullptr);

    // "简体中文", "繁體中文", "English", "日本語", "Русский", "فارسی" whatever the interface's
    // language; `followSystemLang` for none; any other tag as its text.
    static QString localeName(const std::optional<QString>& tag, const QString& followSystem);

protected:
    QString pageTitle() const override;
    std::vector<SettingsListRow> buildSettingsRows() override;
    QString languageName(const std::optional<QString>& tag) const override;

private:
    std::function<bool()> _hasSession;
};
