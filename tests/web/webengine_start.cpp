// Qt WebEngine starts before the application object: without the GPU, without its sandbox when
// the tests run as root (as CI does), and with HOME in a folder of this process's own, where the
// tests put the NSS database through which Chromium trusts the test CA.
#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <unistd.h>

namespace {

QTemporaryDir& webHome() {
    static QTemporaryDir home;
    return home;
}

const bool WEB_ENGINE_STARTED = [] {
    qputenv("HOME", webHome().path().toUtf8());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-features=NetworkServiceSandbox");
    if (::getuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QtWebEngineQuick::initialize();
    return true;
}();

}  // namespace
