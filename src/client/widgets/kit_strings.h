#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

// The kit's own texts for QML, as the singleton `KitStrings`.
class KitStrings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString search READ search CONSTANT)
    Q_PROPERTY(QString submit READ submit CONSTANT)
    Q_PROPERTY(QString reset READ reset CONSTANT)
    Q_PROPERTY(QString noData READ noData CONSTANT)
    Q_PROPERTY(QString resetPageChangesTip READ resetPageChangesTip CONSTANT)
    Q_PROPERTY(QString value READ value CONSTANT)
    Q_PROPERTY(QString add READ add CONSTANT)
    Q_PROPERTY(QString edit READ edit CONSTANT)
    Q_PROPERTY(QString deleteText READ deleteText CONSTANT)
    Q_PROPERTY(QString selectAll READ selectAll CONSTANT)
    Q_PROPERTY(QString connections READ connections CONSTANT)
    Q_PROPERTY(QString logs READ logs CONSTANT)

public:
    using QObject::QObject;

    static QString search();
    static QString submit();
    static QString reset();
    static QString noData();
    static QString resetPageChangesTip();
    static QString value();
    static QString add();
    static QString edit();
    static QString deleteText();
    static QString selectAll();
    static QString connections();
    static QString logs();
    // "No <what> yet".
    Q_INVOKABLE QString nullTip(const QString& what) const;
};
