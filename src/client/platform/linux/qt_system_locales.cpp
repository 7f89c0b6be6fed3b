/*
 * Reports the desktop's interface languages and emits changed() when the application object, which
 * it watches as an event filter, receives a locale change.
 */
#include "platform/linux/qt_system_locales.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QLocale>

QtSystemLocales::QtSystemLocales() {
    // Without an application object no filter is installed, so that object must exist first.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

QStringList QtSystemLocales::preferredLocales() const {
    QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty()) {
        languages << QLocale::system().name();
    }
    return languages;
}

bool QtSystemLocales::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) {
        emit changed();
    }
    return SystemLocales::eventFilter(watched, event);
}
