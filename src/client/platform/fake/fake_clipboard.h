#pragma once

#include <QtCore/QStringList>

#include "platform/clipboard.h"

// Records what was put on the clipboard; refuses while `refusing` is set. Reading gives the
// last text put there, none before one was.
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

    std::optional<QString> text() override {
        if (texts.isEmpty()) {
            return std::nullopt;
        }
        return texts.last();
    }

    QStringList texts;
    bool refusing = false;
};
