/*
 * Keeps one description and writes its runs into the attached text document, so the description
 * and the document may arrive in either order.
 */
#include "pages/store/store_plan_description.h"

#include <QtGui/QTextDocument>
#include <QtQuick/QQuickTextDocument>

#include "pages/store/store_rules.h"

StorePlanDescription::StorePlanDescription(QObject* parent) : QObject(parent) {}

void StorePlanDescription::setDescription(const QString& description) {
    if (description == _description) {
        return;
    }
    _description = description;
    _empty = store_rules::_parseHtmlToSpans(_description).isEmpty();
    _fill();
    emit changed();
}

void StorePlanDescription::attach(QQuickTextDocument* document) {
    _document = document;
    _fill();
}

void StorePlanDescription::_fill() {
    // Before attach(), or once the text item is gone, the pointer is null and the description is
    // simply kept.
    if (_document && _document->textDocument()) {
        store_rules::_buildHtmlContent(_description, *_document->textDocument());
    }
}
