/*
 * Exposes three writable inputs and the read-only layout values derived from them as QML
 * properties. Each setter stores its input and calls update(), which refreshes all the derived
 * values together, so the getters just return stored results.
 */
#pragma once

#include <QtCore/QMarginsF>
#include <QtCore/QObject>

// An InfoHeader's padding and action box for QML (KitRules), from the theme's text scale and
// title-small height.
class InfoHeaderLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasActions READ hasActions WRITE setHasActions NOTIFY inputChanged)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY inputChanged)
    Q_PROPERTY(double titleSmallHeight READ titleSmallHeight WRITE setTitleSmallHeight NOTIFY inputChanged)
    Q_PROPERTY(double leftInset READ leftInset NOTIFY layoutChanged)
    Q_PROPERTY(double topInset READ topInset NOTIFY layoutChanged)
    Q_PROPERTY(double rightInset READ rightInset NOTIFY layoutChanged)
    Q_PROPERTY(double bottomInset READ bottomInset NOTIFY layoutChanged)
    Q_PROPERTY(double actionHeight READ actionHeight NOTIFY layoutChanged)

public:
    explicit InfoHeaderLayout(QObject* parent = nullptr);

    bool hasActions() const { return _hasActions; }
    void setHasActions(bool hasActions);
    double textScale() const { return _textScale; }
    void setTextScale(double textScale);
    double titleSmallHeight() const { return _titleSmallHeight; }
    void setTitleSmallHeight(double height);

    double leftInset() const { return _insets.left(); }
    double topInset() const { return _insets.top(); }
    double rightInset() const { return _insets.right(); }
    double bottomInset() const { return _insets.bottom(); }
    double actionHeight() const { return _actionHeight; }

signals:
    // Shared by the three inputs, so a change of one also re-evaluates bindings on the other two.
    void inputChanged();
    void layoutChanged();

private:
    void update();

    // These defaults already feed the first update() in the constructor, so the layout is computed
    // before QML sets anything.
    bool _hasActions = false;
    double _textScale = 1;
    double _titleSmallHeight = 0;
    QMarginsF _insets;
    double _actionHeight = 0;
};
