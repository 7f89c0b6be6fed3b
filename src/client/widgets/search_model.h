#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include "widgets/kit_navigation_rules.h"

// The scaffold's search mode for QML: the field's text and whether searching; each change the
// user makes goes through KitRules::searchStep, and every text it reports comes out of `search`.
class SearchModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    using QObject::QObject;

    bool searching() const { return _state.query.has_value(); }
    QString text() const { return _state.text; }

    Q_INVOKABLE void open();
    Q_INVOKABLE void edit(const QString& text);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void exit();
    // The parent's new search state: its query, or null/undefined for none.
    Q_INVOKABLE void setParentQuery(const QVariant& query);

signals:
    void changed();
    // The text to hand to the search state's onSearch.
    void search(const QString& text);

private:
    void apply(const KitRules::SearchEvent& event);

    KitRules::SearchState _state;
};
