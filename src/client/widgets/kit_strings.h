#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class AppLocalizations;

// The kit's own texts for QML, as the singleton `KitStrings`: read from the application's one
// text accessor, so every property follows a language load.
class KitStrings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString search READ search NOTIFY textsChanged)
    Q_PROPERTY(QString submit READ submit NOTIFY textsChanged)
    Q_PROPERTY(QString reset READ reset NOTIFY textsChanged)
    Q_PROPERTY(QString noData READ noData NOTIFY textsChanged)
    Q_PROPERTY(QString resetPageChangesTip READ resetPageChangesTip NOTIFY textsChanged)
    Q_PROPERTY(QString value READ value NOTIFY textsChanged)
    Q_PROPERTY(QString add READ add NOTIFY textsChanged)
    Q_PROPERTY(QString edit READ edit NOTIFY textsChanged)
    Q_PROPERTY(QString deleteText READ deleteText NOTIFY textsChanged)
    Q_PROPERTY(QString selectAll READ selectAll NOTIFY textsChanged)
    Q_PROPERTY(QString connections READ connections NOTIFY textsChanged)
    Q_PROPERTY(QString logs READ logs NOTIFY textsChanged)
    // A confirmation's title and buttons.
    Q_PROPERTY(QString tip READ tip NOTIFY textsChanged)
    Q_PROPERTY(QString cancel READ cancel NOTIFY textsChanged)
    Q_PROPERTY(QString confirm READ confirm NOTIFY textsChanged)
    // A subscription without an end.
    Q_PROPERTY(QString infiniteTime READ infiniteTime NOTIFY textsChanged)

public:
    explicit KitStrings(AppLocalizations& texts, QObject* parent = nullptr);

    QString search() const;
    QString submit() const;
    QString reset() const;
    QString noData() const;
    QString resetPageChangesTip() const;
    QString value() const;
    QString add() const;
    QString edit() const;
    QString deleteText() const;
    QString selectAll() const;
    QString connections() const;
    QString logs() const;
    QString tip() const;
    QString cancel() const;
    QString confirm() const;
    QString infiniteTime() const;
    // "No <what> yet".
    Q_INVOKABLE QString nullTip(const QString& what) const;
    // "Current <kind> already exists".
    Q_INVOKABLE QString existsTip(const QString& kind) const;

signals:
    void textsChanged();

private:
    AppLocalizations& _texts;
};
