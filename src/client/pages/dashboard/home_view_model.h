#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

#include "enum/core_enums.h"
#include "models/group.h"
#include "models/profile.h"
#include "providers/cell.h"

class AppLocalizations;
class ProviderContainer;

// What the home page shows, as plain texts: the current profile's label and traffic figures,
// the main group (the first selector group not named "GLOBAL") with its nodes, the selected one
// marked, and the connection state. Names come from outside: each is shown as one isolated line
// (StringExtension::shownName).
struct HomeTexts {
    QString profileLabel;  // "" without a profile
    QString traffic;       // "Upload 1.00 GB · Download 2.00 GB · Total 10.00 GB"; "" without figures
    QString groupName;     // "" without a main group
    QStringList nodes;     // "● <selected>", "  <other>"
    QString connection;    // "Connected", "Connecting…", "Disconnected"

    bool operator==(const HomeTexts&) const = default;
};

// The texts in the current message locale of `texts`.
HomeTexts homeTexts(const AppLocalizations& texts, const std::optional<Profile>& profile, const std::vector<Group>& groups,
                    bool started, CoreStatus status);

// The home page's view model over the state cells; its texts follow them.
class HomeViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString profileLabel READ profileLabel NOTIFY changed)
    Q_PROPERTY(QString traffic READ traffic NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupName NOTIFY changed)
    Q_PROPERTY(QStringList nodes READ nodes NOTIFY changed)
    Q_PROPERTY(QString connection READ connection NOTIFY changed)

public:
    HomeViewModel(ProviderContainer& cells, const AppLocalizations& texts, QObject* parent = nullptr);

    QString profileLabel() const { return _texts.profileLabel; }
    QString traffic() const { return _texts.traffic; }
    QString groupName() const { return _texts.groupName; }
    QStringList nodes() const { return _texts.nodes; }
    QString connection() const { return _texts.connection; }
    const HomeTexts& texts() const { return _texts; }

signals:
    void changed();

private:
    void refresh();

    ProviderContainer& _cells;
    const AppLocalizations& _localizations;
    HomeTexts _texts;
    std::vector<Subscription> _watches;
};
