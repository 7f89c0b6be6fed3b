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

// Chromium frees some of its objects through a base of another size (its own allocator would
// not mind): that check is off in this program, which runs the engine in-process.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
