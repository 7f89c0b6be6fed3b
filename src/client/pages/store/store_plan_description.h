#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QQuickTextDocument;

// A plan description as the plan card and the purchase page show it: runs of plain text, some
// bold, in the read-only selectable text item it is attached to. The server's markup never
// reaches an HTML reader.
class StorePlanDescription : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    // No runs: the element takes no room.
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    explicit StorePlanDescription(QObject* parent = nullptr);

    QString description() const { return _description; }
    void setDescription(const QString& description);
    bool empty() const { return _empty; }

    // The text item's document, filled now and at each later description.
    Q_INVOKABLE void attach(QQuickTextDocument* document);

signals:
    void changed();

private:
    void _fill();

    QString _description;
    bool _empty = true;
    QPointer<QQuickTextDocument> _document;
};
