/*
 * Passes text to and from the clipboard of QGuiApplication, and answers false or nullopt when
 * there is none.
 */
#include "platform/linux/system_clipboard.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

bool SystemClipboard::setText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    clipboard->setText(text);
    return true;
}

std::optional<QString> SystemClipboard::text() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    // Content without text, such as a bare image, is also nullopt, which differs from an empty
    // string.
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text();
}
