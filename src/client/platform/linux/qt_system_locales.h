#pragma once

#include "platform/system_locales.h"

// The desktop's interface languages through QLocale::system().uiLanguages(); a locale change
// event of the application tells of a new list.
class QtSystemLocales final : public SystemLocales {
    Q_OBJECT

public:
    QtSystemLocales();
    QStringList preferredLocales() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
