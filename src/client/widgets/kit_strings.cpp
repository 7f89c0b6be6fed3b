/*
 * Passes each text request straight to the application's localizations and stores no text itself.
 * Because nothing is cached, forwarding textsChanged is enough: QML bindings read the properties
 * again and get the new language. The localizations are held by reference and must outlive this
 * object.
 */
#include "widgets/kit_strings.h"

#include "l10n/app_localizations.h"

KitStrings::KitStrings(AppLocalizations& texts, QObject* parent) : QObject(parent), _texts(texts) {
    // Every property names this one signal as its NOTIFY, so a single emission refreshes them all.
    connect(&_texts, &AppLocalizations::textsChanged, this, &KitStrings::textsChanged);
}

QString KitStrings::search() const { return _texts.search(); }
QString KitStrings::submit() const { return _texts.submit(); }
QString KitStrings::reset() const { return _texts.reset(); }
QString KitStrings::noData() const { return _texts.noData(); }
QString KitStrings::resetPageChangesTip() const { return _texts.resetPageChangesTip(); }
QString KitStrings::value() const { return _texts.value(); }
QString KitStrings::add() const { return _texts.add(); }
QString KitStrings::edit() const { return _texts.edit(); }
// `delete` is a reserved word in C++, hence the different names on both sides.
QString KitStrings::deleteText() const { return _texts.delete_(); }
QString KitStrings::selectAll() const { return _texts.selectAll(); }
QString KitStrings::connections() const { return _texts.connections(); }
QString KitStrings::logs() const { return _texts.logs(); }
QString KitStrings::tip() const { return _texts.tip(); }
QString KitStrings::cancel() const { return _texts.cancel(); }
QString KitStrings::confirm() const { return _texts.confirm(); }
QString KitStrings::infiniteTime() const { return _texts.infiniteTime(); }
// Methods with an argument have no NOTIFY: a binding that calls one is not evaluated again by
// textsChanged alone.
QString KitStrings::nullTip(const QString& what) const { return _texts.nullTip(what); }
QString KitStrings::existsTip(const QString& kind) const { return _texts.existsTip(kind); }
