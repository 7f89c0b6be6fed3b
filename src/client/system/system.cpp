/*
 * Answers questions about the host system and prepares it for the core. Authorisation asks for the
 * helper service's status and registers the service if it is not running; the startup clean-up
 * stops a leftover core through the helper and then by executable. The free functions hold the
 * pure text work on adapter names and the OS release file, while System's methods supply their
 * input and log what they find.
 */
#include "system/system.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <array>
#include <string_view>

#include "system/helper_client.h"
#include "common/failure_text.h"
#include "common/log_sink.h"
#include "system/windows.h"
#include "platform/process_runner.h"
#include "platform/tun_device.h"

namespace {
// Fragments of the adapter names other VPN and proxy programs create, tested in this order.
constexpr std::array<std::string_view, 23> RIVAL_KEYWORDS{
    "wireguard", "wintun",  "tap-windows", "tap-win",   "openvpn",   "clash",     "mihomo",     "meta",
    "sing-box",  "singbox", "hysteria",    "tun2socks", "outline",   "warp",      "tailscale",  "protonvpn",
    "nordlynx",  "windscribe", "expressvpn", "v2ray",   "v2rayn",    "nekoray",   "hiddify"};
}  // namespace

// Returns the first match in list order, in its original spelling: for {"eth0", "NordLynx"} the
// result is "NordLynx", matched by the fragment "nordlynx".
std::optional<QString> findRivalVpnAdapter(const QStringList& interfaceNames) {
    // Our own adapter, in any letter case.
    const QString own = QString::fromLatin1(TUN_DEVICE_NAME).toLower();
    for (const auto& name : interfaceNames) {
        const QString lower = name.toLower();
        // Tested before the keywords, so our adapter is not reported even if its name contains one
        // of them.
        if (lower.contains(own)) {
            continue;
        }
        for (const auto keyword : RIVAL_KEYWORDS) {
            if (lower.contains(QLatin1String(keyword.data(), static_cast<qsizetype>(keyword.size())))) {
                return name;
            }
        }
    }
    return std::nullopt;
}

// The first VERSION_ID line decides: VERSION_ID="22.04" gives 22 and VERSION_ID=12 gives 12. A
// value that is not a number, a negative one or a missing line gives 0.
int osReleaseMajorVersion(const QByteArray& osRelease) {
    for (const auto& rawLine : osRelease.split('\n')) {
        const auto line = rawLine.trimmed();
        if (!line.startsWith("VERSION_ID=")) {
            continue;
        }
        // 11 is the length of "VERSION_ID=".
        auto value = line.mid(11);
        // Quotes go only as a matching pair. The size check comes first because front() and back()
        // need a non-empty value, and a lone quote would otherwise pair with itself.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        const auto dot = value.indexOf('.');
        bool ok = false;
        const int major = (dot < 0 ? value : value.left(dot)).toInt(&ok);
        return ok && major >= 0 ? major : 0;
    }
    return 0;
}

System::System(Windows& windows, HelperClient& helper, ProcessRunner& runner, LogSink& log, SystemSettings settings)
    : _windows(windows), _helper(helper), _runner(runner), _log(log), _settings(std::move(settings)) {}

QCoro::Task<AuthorizeCode> System::authorizeCore() {
    // A running service needs no registration, so `none` means there was nothing to do, not a
    // failure.
    if (co_await checkIsAdmin()) {
        co_return AuthorizeCode::none;
    }
    try {
        co_return co_await _windows.registerService() ? AuthorizeCode::success : AuthorizeCode::error;
    } catch (const std::exception& e) {
        _log.info(QStringLiteral("authorizeCore: registerService failed, degrade to error: ") + failureText(e));
    }
    co_return AuthorizeCode::error;
}

// Admin here means that the helper service is running; the rights of the current user are not
// looked at, and any other service status gives false.
QCoro::Task<bool> System::checkIsAdmin() {
    co_return co_await _windows.checkService() == WindowsHelperServiceStatus::running;
}

// The two steps are independent: the kill by executable runs whether the helper agreed, refused or
// threw, so it also covers a core the helper did not stop.
QCoro::Task<void> System::killOrphanCore() {
    try {
        if (co_await _helper.stopCoreByHelper()) {
            _log.info(QStringLiteral("startup self-heal: asked Helper to stop leftover core"));
        }
    } catch (const std::exception& e) {
        _log.info(QStringLiteral("startup self-heal: stopCoreByHelper exception (ignored) ") + failureText(e));
    }
    // The bare file name is for the log; the kill is given the full path.
    const QString coreName = QFileInfo(_settings.corePath).fileName();
    try {
        co_await _runner.killByExecutable(_settings.corePath);
        _log.info(QStringLiteral("startup self-heal: killed leftover core process ") + coreName + QStringLiteral(" (if any)"));
    } catch (const std::exception& e) {
        _log.info(QStringLiteral("startup self-heal: kill leftover core failed (ignored) ") + failureText(e));
    }
}

std::optional<QString> System::detectRivalVpnAdapter() {
    try {
        // Without a listing function the list is empty, which reads as no rival.
        const auto rival = findRivalVpnAdapter(_settings.listInterfaces ? _settings.listInterfaces() : QStringList{});
        if (rival) {
            _log.info(QStringLiteral("[adapter-conflict] other VPN adapter active: \"") + *rival + u'"');
        }
        return rival;
    } catch (const std::exception& e) {
        _log.info(QStringLiteral("[adapter-conflict] detection failed (ignored): ") + failureText(e));
    } catch (...) {
        _log.info(QStringLiteral("[adapter-conflict] detection failed (ignored): unknown failure"));
    }
    return std::nullopt;
}

// 0 stands for unknown: an unreadable file gives the same answer as one without a usable version.
int System::version() const {
    QFile file(_settings.osReleasePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return osReleaseMajorVersion(file.readAll());
}

// Does nothing when no hide function was supplied.
void System::back() {
    if (_settings.hideWindow) {
        _settings.hideWindow();
    }
}
