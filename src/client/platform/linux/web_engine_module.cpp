// Compiled into the module that the client loads when it first needs the engine; never into
// the client itself.
#include "platform/linux/web_engine_module.h"

#include <QtCore/QDir>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace {

// The profile the chat's views and the warm-up share, and its disk cache's folder under it.
constexpr auto SUPPORT_PROFILE = "support";
constexpr auto CACHE_FOLDER = "cache";

// Wraps a page on a profile it does not own, so the profile must outlive it.
class EnginePage final : public WebEngineModulePage {
public:
    EnginePage(QWebEngineProfile* profile, std::function<void(bool)> finished) : _page(profile) {
        // Set before a load can begin, so web content gets neither script access to the clipboard
        // nor script paste from its first line on.
        _page.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        _page.settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        // With the page as context object, the connection and the callback it holds end together
        // with the page.
        QObject::connect(&_page, &QWebEnginePage::loadFinished, &_page, std::move(finished));
        // Nothing is shown to grant: every permission goes unanswered as denied.
        QObject::connect(&_page, &QWebEnginePage::featurePermissionRequested, &_page,
                         [page = &_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                             // An explicit denial answers the request, so the web content is not
                             // left waiting.
                             page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                         });
    }
    void load(const QUrl& url) override { _page.load(url); }

private:
    QWebEnginePage _page;
};

class Engine final : public WebEngineModule {
public:
    QString version() const override {
        return QStringLiteral("Qt WebEngine %1, Chromium %2")
            .arg(QString::fromLatin1(qWebEngineVersion()), QString::fromLatin1(qWebEngineChromiumVersion()));
    }

    // Pages for the same folder share one profile, and with it cookies and cache. Another folder
    // replaces the profile, so pages made on the old one must be destroyed before that call, and
    // all pages before the engine itself.
    std::unique_ptr<WebEngineModulePage> createPage(const QString& profileFolder,
                                                    std::function<void(bool)> finished) override {
        if (!_profile || _profileFolder != profileFolder) {
            // A profile made with a storage name keeps its data on disk, unlike the unnamed,
            // off-the-record kind.
            auto profile = std::make_unique<QWebEngineProfile>(QString::fromLatin1(SUPPORT_PROFILE));
            profile->setPersistentStoragePath(profileFolder);
            // The cache sits inside the profile's folder: "/a/b" gives "/a/b/cache".
            profile->setCachePath(QDir(profileFolder).filePath(QString::fromLatin1(CACHE_FOLDER)));
            profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
            // Stored only after its paths are set, so pages do not see a half-configured profile.
            _profile = std::move(profile);
            _profileFolder = profileFolder;
        }
        return std::make_unique<EnginePage>(_profile.get(), std::move(finished));
    }

private:
    QString _profileFolder;
    std::unique_ptr<QWebEngineProfile> _profile;
};

}  // namespace

// C linkage keeps the symbol's name unmangled for lookup by string, and default visibility exports
// it even if the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) WebEngineModule* vemraWebEngineModule() { return new Engine; }
