#pragma once

#include "platform/url_launcher.h"

// The desktop's default handler of the address's scheme (xdg-open underneath).
class DesktopUrlLauncher final : public UrlLauncher {
    Q_OBJECT

public:
    using UrlLauncher::UrlLauncher;
    bool openUrl(const QString& url) override;
};
