#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "enum/setting_enums.h"
#include "models/view_settings.h"
#include "providers/cell.h"

class AppLocalizations;
class ProviderContainer;

namespace proxies_setting {

// One choice of a section: the stored value's name, the message key of its label and its icon
// (none for text cards).
struct SettingChoice {
    QString value;
    QString labelKey;
    QString icon;
    bool operator==(const SettingChoice&) const = default;
};
// One section: the field it edits, its title's message key, whether its cards show icons, and
// its choices in order.
struct SettingSection {
    QString field;
    QString titleKey;
    bool infoCards = false;
    std::vector<SettingChoice> choices;
    bool operator==(const SettingSection&) const = default;
};

// The sections in order; the icon-style section only for the list type.
std::vector<SettingSection> settingSections(ProxiesType type);

}  // namespace proxies_setting

// The proxies style sheet's state: its sections and the selected value of each field, which
// follow the stored style; choosing a card stores that value at once (nothing when it is
// already selected). Each field signals apart, so a choice redraws only its section.
class ProxiesSettingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // [{field, title, infoCards, choices: [{value, label, icon}]}]
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    Q_PROPERTY(QString type READ type NOTIFY typeChanged)
    Q_PROPERTY(QString sortType READ sortType NOTIFY sortTypeChanged)
    Q_PROPERTY(QString layout READ layout NOTIFY layoutChanged)
    Q_PROPERTY(QString iconStyle READ iconStyle NOTIFY iconStyleChanged)
    Q_PROPERTY(QString cardType READ cardType NOTIFY cardTypeChanged)

public:
    ProxiesSettingModel(ProviderContainer& cells, const AppLocalizations& texts, QObject* parent = nullptr);

    QVariantList sections() const { return _sections; }
    QString type() const;
    QString sortType() const;
    QString layout() const;
    QString iconStyle() const;
    QString cardType() const;

    // The selected value of `field`.
    Q_INVOKABLE QString selected(const QString& field) const;
    // Stores `value` for `field`, keeping the other four.
    Q_INVOKABLE void choose(const QString& field, const QString& value);

signals:
    void sectionsChanged();
    void typeChanged();
    void sortTypeChanged();
    void layoutChanged();
    void iconStyleChanged();
    void cardTypeChanged();

private:
    void follow();
    void rebuildSections();

    ProviderContainer& _cells;
    const AppLocalizations& _texts;
    ProxiesStyleProps _shown;
    QVariantList _sections;
    Subscription _watch;
};
