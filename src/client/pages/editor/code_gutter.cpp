/*
 * Paints line numbers and fold arrows beside a text item, from the positions its document layout
 * reports. A changed property emits inputsChanged, which runs refresh; the model's fold and text
 * signals run it too, while layout updates only ask for a repaint. Painting and visibleNumbers
 * both take their lines from rows, so they agree on what is in view. A press goes the other way:
 * lineAt turns its height into a line, and the model folds or unfolds there. The gutter keeps no
 * fold state itself, so each paint asks the model again.
 */
#include "pages/editor/code_gutter.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtQuick/QQuickTextDocument>

#include "pages/editor/editor_page_model.h"

namespace {
// Space between the numbers and the fold column, and before the numbers.
constexpr double NUMBER_GAP = 8;
// A hidden line is a few pixels high; anything lower is not worth a number.
constexpr double MIN_LINE_HEIGHT = 4;
// Side of the fold triangle.
constexpr double ARROW = 8;
}  // namespace

CodeGutter::CodeGutter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    // The setters only emit inputsChanged; this connection is what makes them take effect.
    connect(this, &CodeGutter::inputsChanged, this, &CodeGutter::refresh);
}

void CodeGutter::setModel(EditorPageModel* model) {
    if (model == _model) {
        return;
    }
    // Without this the old model's signals would go on refreshing a gutter that no longer shows
    // it.
    if (_model) {
        disconnect(_model, nullptr, this, nullptr);
    }
    _model = model;
    if (model != nullptr) {
        connect(model, &EditorPageModel::foldsChanged, this, &CodeGutter::refresh);
        connect(model, &EditorPageModel::textChanged, this, &CodeGutter::refresh);
    }
    emit inputsChanged();
}

void CodeGutter::setTextItem(QQuickItem* item) {
    if (item == _textItem) {
        return;
    }
    _textItem = item;
    emit inputsChanged();
}

void CodeGutter::setContentY(double y) {
    if (y != _contentY) {
        _contentY = y;
        emit inputsChanged();
    }
}

void CodeGutter::setOffsetY(double y) {
    if (y != _offsetY) {
        _offsetY = y;
        emit inputsChanged();
    }
}

void CodeGutter::setFont(const QFont& font) {
    if (font != _font) {
        _font = font;
        emit inputsChanged();
    }
}

void CodeGutter::setColor(const QColor& color) {
    if (color != _color) {
        _color = color;
        emit inputsChanged();
    }
}

void CodeGutter::setFoldColor(const QColor& color) {
    if (color != _foldColor) {
        _foldColor = color;
        emit inputsChanged();
    }
}

QTextDocument* CodeGutter::document() const {
    if (!_textItem) {
        return nullptr;
    }
    // The document is reached through the item's property by name, so an item without a
    // textDocument yields null and the gutter draws no rows.
    auto* quickDoc = _textItem->property("textDocument").value<QQuickTextDocument*>();
    return quickDoc != nullptr ? quickDoc->textDocument() : nullptr;
}

double CodeGutter::topPadding() const {
    return _textItem ? _textItem->property("topPadding").toDouble() : 0;
}

// Follows the current document and resizes the gutter. The document is looked up again on each
// call because the item may have been given another one, and the old layout connection has to go
// before a new one is stored.
void CodeGutter::refresh() {
    QTextDocument* doc = document();
    if (doc != _document) {
        disconnect(_docWatch);
        _document = doc;
        if (doc != nullptr) {
            // The layout reports every change of line positions, folds included.
            _docWatch = connect(doc->documentLayout(), &QAbstractTextDocumentLayout::update, this,
                                [this] { update(); });
        }
    }
    const int lines = doc != nullptr ? std::max(doc->blockCount(), 1) : 1;
    // Room for two digits is the least, so going from 9 to 10 lines does not shift the text. A
    // document of 1200 lines gets four digits.
    const double digits = std::max(2, static_cast<int>(QString::number(lines).size()));
    setImplicitWidth(NUMBER_GAP + QFontMetricsF(_font).horizontalAdvance(u'0') * digits + NUMBER_GAP + FOLD_WIDTH);
    update();
}

int CodeGutter::lineAt(double y) const {
    QTextDocument* doc = document();
    if (doc == nullptr) {
        return -1;
    }
    // The inverse of the shift in rows; both must change together. With offset 10, scroll 100 and
    // padding 4, y 50 is 50 - 10 + 100 - 4 = 136 in the document.
    const double docY = y - _offsetY + _contentY - topPadding();
    const int at = doc->documentLayout()->hitTest(QPointF(1, docY), Qt::FuzzyHit);
    if (at < 0) {
        return -1;
    }
    const QTextBlock block = doc->findBlock(at);
    const QRectF rect = doc->documentLayout()->blockBoundingRect(block);
    // A fuzzy hit gives the nearest position even for a point below the last line, so the block's
    // own bounds decide whether a line is really there.
    return docY >= rect.top() && docY < rect.bottom() ? block.blockNumber() : -1;
}

std::vector<CodeGutter::Row> CodeGutter::rows() const {
    std::vector<Row> out;
    QTextDocument* doc = document();
    if (doc == nullptr) {
        return out;
    }
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const double shift = _offsetY - _contentY + topPadding();
    // The first line in view: the one under the top edge.
    const int first = std::max(0, layout->hitTest(QPointF(1, -shift), Qt::FuzzyHit));
    for (QTextBlock block = doc->findBlock(first); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        const double top = rect.top() + shift;
        // Blocks run top to bottom, so the first one below the item ends the walk. Hidden lines
        // are merely skipped, since visible ones may follow.
        if (top > height()) {
            break;
        }
        const int line = block.blockNumber();
        if (rect.height() < MIN_LINE_HEIGHT || (_model && _model->isHidden(line)) || rect.bottom() + shift < 0) {
            continue;
        }
        // The number sits on the block's first text line.
        const double lineHeight = block.layout()->lineCount() > 0 ? block.layout()->lineAt(0).height() : rect.height();
        out.push_back({line, top, lineHeight});
    }
    return out;
}

QVariantList CodeGutter::visibleNumbers() const {
    QVariantList numbers;
    for (const Row& row : rows()) {
        numbers.append(row.line + 1);
    }
    return numbers;
}

void CodeGutter::paint(QPainter* painter) {
    painter->setFont(_font);
    painter->setRenderHint(QPainter::Antialiasing);
    const double numbersRight = width() - FOLD_WIDTH - NUMBER_GAP;
    // Stays empty without a model, so the loop below leaves each row before it reaches
    // _model->isFolded.
    QSet<int> starts;
    if (_model) {
        for (const QVariant& start : _model->foldStarts()) {
            starts.insert(start.toInt());
        }
    }
    for (const Row& row : rows()) {
        painter->setPen(_color);
        painter->drawText(QRectF(0, row.top, numbersRight, row.height), Qt::AlignRight | Qt::AlignVCenter,
                          QString::number(row.line + 1));
        if (!starts.contains(row.line)) {
            continue;
        }
        const QPointF c(width() - FOLD_WIDTH / 2, row.top + row.height / 2);
        QPainterPath arrow;
        if (_model->isFolded(row.line)) {  // pointing right
            arrow.moveTo(c.x() - ARROW / 3, c.y() - ARROW / 2);
            arrow.lineTo(c.x() + ARROW / 2, c.y());
            arrow.lineTo(c.x() - ARROW / 3, c.y() + ARROW / 2);
        } else {  // pointing down
            arrow.moveTo(c.x() - ARROW / 2, c.y() - ARROW / 3);
            arrow.lineTo(c.x() + ARROW / 2, c.y() - ARROW / 3);
            arrow.lineTo(c.x(), c.y() + ARROW / 2);
        }
        arrow.closeSubpath();
        painter->fillPath(arrow, _foldColor);
    }
}

void CodeGutter::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    const int line = lineAt(at.y());
    // Only the fold column reacts. A press on the numbers, below the last line or without a model
    // is ignored and so passes on to the items underneath.
    if (_model && line >= 0 && at.x() >= width() - FOLD_WIDTH) {
        _model->toggleFold(line);
        event->accept();
        return;
    }
    event->ignore();
}
