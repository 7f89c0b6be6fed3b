#include "platform/linux/system_clipboard.h"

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
