#pragma once

#include <QtQml/qqmlregistration.h>

#include "widgets/settings_list_model.h"

// The tools page of the narrow layout: the settings page's rows without the devices and
// runtime-log rows, the backup and restore row third, and languages named by the catalogue.
class ToolsViewModel final : public SettingsListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

public:
    explicit ToolsViewModel(Services services, QObject* parent = nullptr);

protected:
    QString pageTitle() const override;
    std::vector<SettingsListRow> buildSettingsRows() override;
    // `defaultText` for none, else the current catalogue's message keyed by the tag (the tag
    // itself where it has none).
    QString languageName(const std::optional<QString>& tag) const override;
};
