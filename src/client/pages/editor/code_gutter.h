#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

#include "pages/editor/editor_page_model.h"

class QTextDocument;

// The editor's gutter: line numbers and a fold column of FOLD_WIDTH, painted for the lines in
// view only. It reads line positions from the text item's document layout; a press in the
// fold column folds or unfolds the range that starts on that line.
class CodeGutter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(EditorPageModel* model READ model WRITE setModel NOTIFY inputsChanged)
    // The TextArea whose lines are numbered.
    Q_PROPERTY(QQuickItem* textItem READ textItem WRITE setTextItem NOTIFY inputsChanged)
    // How far the text is scrolled, and where its first line starts in this item.
    Q_PROPERTY(double contentY READ contentY WRITE setContentY NOTIFY inputsChanged)
    Q_PROPERTY(double offsetY READ offsetY WRITE setOffsetY NOTIFY inputsChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY inputsChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY inputsChanged)
    Q_PROPERTY(QColor foldColor READ foldColor WRITE setFoldColor NOTIFY inputsChanged)

public:
    static constexpr double FOLD_WIDTH = 20;

    explicit CodeGutter(QQuickItem* parent = nullptr);

    EditorPageModel* model() const { return _model; }
    void setModel(EditorPageModel* model);
    QQuickItem* textItem() const { return _textItem; }
    void setTextItem(QQuickItem* item);
    double contentY() const { return _contentY; }
    void setContentY(double y);
    double offsetY() const { return _offsetY; }
    void setOffsetY(double y);
    QFont font() const { return _font; }
    void setFont(const QFont& font);
    QColor color() const { return _color; }
    void setColor(const QColor& color);
    QColor foldColor() const { return _foldColor; }
    void setFoldColor(const QColor& color);

    void paint(QPainter* painter) override;

    // The line drawn at `y` of this item; -1 where none is.
    Q_INVOKABLE int lineAt(double y) const;
    // The numbers (from 1) the gutter shows now, top to bottom.
    Q_INVOKABLE QVariantList visibleNumbers() const;

signals:
    void inputsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Row {
        int line;
        double top;
        double height;
    };
    // The lines in view with their places in this item.
    std::vector<Row> rows() const;
    QTextDocument* document() const;
    double topPadding() const;
    void refresh();

    QPointer<EditorPageModel> _model;
    QPointer<QQuickItem> _textItem;
    QPointer<QTextDocument> _document;
    double _contentY = 0;
    double _offsetY = 0;
    QFont _font;
    QColor _color{0x9D, 0x9D, 0x9F};
    QColor _foldColor{0x69, 0x6C, 0x77};
    QMetaObject::Connection _docWatch;
};
