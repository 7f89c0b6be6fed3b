#include "platform/linux/qt_web_view_runtime.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <stdexcept>

namespace {

// The profile the chat's views and the warm-up share, and its disk cache's folder under it.
constexpr auto SUPPORT_PROFILE = "support";
constexpr auto CACHE_FOLDER = "cache";

// Takes the engine's page and says when each of its loads ends.
class QtHiddenWebPage final : public HiddenWebPage {
public:
    explicit QtHiddenWebPage(QWebEngineProfile* profile) : _page(profile) {
        _page.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        _page.settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        QObject::connect(&_page, &QWebEnginePage::loadFinished, this, &HiddenWebPage::loadFinished);
        // Nothing is shown to grant: every permission goes unanswered as denied.
        QObject::connect(&_page, &QWebEnginePage::featurePermissionRequested, &_page,
                         [page = &_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                             page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                         });
    }
    void load(const QUrl& url) override { _page.load(url); }

private:
    QWebEnginePage _page;
};

}  // namespace

struct QtWebViewRuntime::Profile {
    QString folder;
    std::unique_ptr<QWebEngineProfile> profile;
};

QtWebViewRuntime::QtWebViewRuntime() = default;
QtWebViewRuntime::~QtWebViewRuntime() = default;

std::optional<QString> QtWebViewRuntime::version() const {
    const QString helper = QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)).filePath(QStringLiteral("QtWebEngineProcess"));
    const QString module = QDir(QLibraryInfo::path(QLibraryInfo::QmlImportsPath)).filePath(QStringLiteral("QtWebEngine/qmldir"));
    if (!QFileInfo(helper).isExecutable() || !QFileInfo::exists(module)) {
        return std::nullopt;
    }
    return QString::fromLatin1(qWebEngineChromiumVersion());
}

std::optional<QString> QtWebViewRuntime::prepareView() { return std::nullopt; }

std::unique_ptr<HiddenWebPage> QtWebViewRuntime::createHiddenPage(const QString& profileFolder) {
    if (!_profile || _profile->folder != profileFolder) {
        if (!QDir().mkpath(profileFolder)) {
            throw std::runtime_error("cannot create " + profileFolder.toStdString());
        }
        auto profile = std::make_unique<QWebEngineProfile>(QString::fromLatin1(SUPPORT_PROFILE));
        profile->setPersistentStoragePath(profileFolder);
        profile->setCachePath(QDir(profileFolder).filePath(QString::fromLatin1(CACHE_FOLDER)));
        profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        _profile = std::make_unique<Profile>(Profile{profileFolder, std::move(profile)});
    }
    return std::make_unique<QtHiddenWebPage>(_profile->profile.get());
}
