#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>

#include <stdexcept>
#include <utility>

#include "platform/web_view_runtime.h"

// A hidden page that records what it was asked to load; tests emit loadFinished by hand.
class FakeHiddenWebPage final : public HiddenWebPage {
    Q_OBJECT

public:
    using HiddenWebPage::HiddenWebPage;
    void load(const QUrl& url) override { loaded << url; }
    QList<QUrl> loaded;
};

// A scripted engine: its version (none: not installed), its start notes, a failure of the next
// views, and the hidden pages it made (null once let go). With `real` set, that engine answers
// instead (the client's own engine, on the client's path, in the web tests).
class FakeWebViewRuntime final : public WebViewRuntime {
public:
    QCoro::Task<void> preload() override {
        if (real) {
            co_await real->preload();
        }
    }
    std::optional<QString> version() const override { return real ? real->version() : installedVersion; }
    QStringList takeStartNotes() override { return real ? real->takeStartNotes() : std::exchange(startNotes, {}); }
    std::optional<QString> prepareView() override { return real ? real->prepareView() : initFailure; }
    std::unique_ptr<HiddenWebPage> createHiddenPage(const QString& profileFolder) override {
        if (real) {
            return real->createHiddenPage(profileFolder);
        }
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
    QStringList startNotes;
    std::optional<QString> initFailure;
    WebViewRuntime* real = nullptr;
    QList<QPointer<FakeHiddenWebPage>> hiddenPages;
    QStringList hiddenFolders;
};
