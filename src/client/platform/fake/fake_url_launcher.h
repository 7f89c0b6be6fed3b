#pragma once

#include <QtCore/QStringList>

#include "platform/url_launcher.h"

// Records the addresses it was asked to open; refuses while `refusing` is set.
class FakeUrlLauncher final : public UrlLauncher {
    Q_OBJECT

public:
    using UrlLauncher::UrlLauncher;
    bool openUrl(const QString& url) override {
        if (refusing) {
            return false;
        }
        opened << url;
        return true;
    }

    QStringList opened;
    bool refusing = false;
};
