#pragma once

#include "platform/clipboard.h"

// The desktop's clipboard through the GUI application's.
class SystemClipboard final : public Clipboard {
    Q_OBJECT

public:
    using Clipboard::Clipboard;
    bool setText(const QString& text) override;
    std::optional<QString> text() override;
};
