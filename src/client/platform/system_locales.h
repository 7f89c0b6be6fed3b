#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

// The user's preferred interface languages as the system reports them. preferredLocales()
// answers at once from what the system holds now; changed() is emitted after the system's list
// changed, and a reader asks again then. Nothing fails: a system without a list answers its
// process locale.
class SystemLocales : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Most preferred first, as locale tags ("zh-Hant-TW", "en_US").
    virtual QStringList preferredLocales() const = 0;

signals:
    void changed();
};
