#pragma once

#include "platform/system_locales.h"

// Preferred languages that tests set; setting them tells of the change.
class FakeSystemLocales final : public SystemLocales {
    Q_OBJECT

public:
    explicit FakeSystemLocales(QStringList locales = {QStringLiteral("en_US")}) : _locales(std::move(locales)) {}
    QStringList preferredLocales() const override { return _locales; }
    void setPreferredLocales(QStringList locales) {
        _locales = std::move(locales);
        emit changed();
    }

private:
    QStringList _locales;
};
