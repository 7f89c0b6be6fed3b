#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>

#include <stdexcept>

#include "platform/web_view_runtime.h"

// A hidden page that records what it was asked to load; tests emit loadFinished by hand.
class FakeHiddenWebPage final : public HiddenWebPage {
    Q_OBJECT

public:
    using HiddenWebPage::HiddenWebPage;
    void load(const QUrl& url) override { loaded << url; }
    QList<QUrl> loaded;
};

// A scripted engine: its version (none: not installed), a failure of the next views, and the
// hidden pages it made (null once let go).
class FakeWebViewRuntime final : public WebViewRuntime {
public:
    std::optional<QString> version() const override { return installedVersion; }
    std::optional<QString> prepareView() override { return initFailure; }
    std::unique_ptr<HiddenWebPage> createHiddenPage(const QString& profileFolder) override {
        if (initFailure) {
            throw std::runtime_error(initFailure->toStdString());
        }
        auto page = std::make_unique<FakeHiddenWebPage>();
        hiddenPages << page.get();
        hiddenFolders << profileFolder;
        return page;
    }

    // Not installed until a test says otherwise, so no test starts a warm-up unasked.
    std::optional<QString> installedVersion;
    std::optional<QString> initFailure;
    QList<QPointer<FakeHiddenWebPage>> hiddenPages;
    QStringList hiddenFolders;
};
