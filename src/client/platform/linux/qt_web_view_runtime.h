#pragma once

#include "platform/web_view_runtime.h"

// Qt WebEngine: present when its helper process and its QML module are installed. Hidden pages
// run on the persistent "support" profile, whose data and disk cache lie in the folder given.
class QtWebViewRuntime final : public WebViewRuntime {
public:
    QtWebViewRuntime();
    ~QtWebViewRuntime() override;
    std::optional<QString> version() const override;
    std::optional<QString> prepareView() override;
    std::unique_ptr<HiddenWebPage> createHiddenPage(const QString& profileFolder) override;

private:
    struct Profile;
    std::unique_ptr<Profile> _profile;
};
