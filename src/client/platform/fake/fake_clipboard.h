#pragma once

#include <QtCore/QStringList>

#include "platform/clipboard.h"

// Records what was put on the clipboard; refuses while `refusing` is set.
class FakeClipboard final : public Clipboard {
    Q_OBJECT

public:
    using Clipboard::Clipboard;
    bool setText(const QString& text) override {
        if (refusing) {
            return false;
        }
        texts << text;
        return true;
    }

    QStringList texts;
    bool refusing = false;
};
