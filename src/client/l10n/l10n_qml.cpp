#include "l10n/l10n_qml.h"

#include <QtQml/QQmlEngine>

#include "l10n/app_localizations.h"

void registerL10nQml(AppLocalizations& texts) {
    AppLocalizations* shared = &texts;
    // Every engine gets the one instance, which stays the application's.
    qmlRegisterSingletonType<AppLocalizations>("Vemra.L10n", 1, 0, "L10n", [shared](QQmlEngine*, QJSEngine*) -> QObject* {
        QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
        return shared;
    });
}
