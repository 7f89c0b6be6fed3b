/*
 * Builds the command line and unit text that install the helper service under Windows and systemd,
 * and turns the replies of the two service managers into a ServiceState. All functions are pure:
 * they run no program and write no file, so the caller passes in an exit code and output, or takes
 * the returned text away. helperUnitText sends each inserted value through a quoting function, and
 * both of those share quotedForUnit.
 */
#include "platform/service_commands.h"

#include <QtCore/QStringList>

namespace {
constexpr auto WINDOWS_HELPER_IMAGE = "VemraClientHelperService.exe";  // what taskkill ends
constexpr auto HELPER_CLIENTS_VARIABLE = "VEMRA_HELPER_CLIENTS";  // the executables the helper serves
constexpr auto HELPER_USERS_VARIABLE = "VEMRA_HELPER_USERS";      // the users the helper serves
}

ServiceState scQueryState(int exitCode, const QByteArray& output) {
    if (exitCode != 0) {
        return ServiceState::notInstalled;
    }
    // A service that is known but in another state, such as STOPPED or START_PENDING, counts as
    // installed.
    return output.contains("RUNNING") ? ServiceState::running : ServiceState::installed;
}

QString windowsServiceCommandLine(const QString& helperPath, bool replaceExisting) {
    const QString name = QString::fromLatin1(HELPER_SERVICE_NAME);
    QStringList words{QStringLiteral("/c")};
    // The single "&" runs the next command whatever the last one returned, so a helper that is not
    // running or not registered does not stop the install. The later "&&" starts the service only
    // after "sc create" succeeded.
    if (replaceExisting) {
        words << QStringLiteral("taskkill") << QStringLiteral("/F") << QStringLiteral("/IM")
              << QString::fromLatin1(WINDOWS_HELPER_IMAGE) + QStringLiteral(" & sc") << QStringLiteral("delete") << name
              << QStringLiteral("&");
    }
    // cmd.exe hands "\"" to sc as a literal quote, so the registered path is itself quoted.
    words << QStringLiteral("sc") << QStringLiteral("create") << name
          << QStringLiteral("binPath= \"\\\"") + helperPath + QStringLiteral("\\\"\"") << QStringLiteral("start= auto")
          << QStringLiteral("&&") << QStringLiteral("sc") << QStringLiteral("start") << name;
    return words.join(u' ');
}

ServiceState systemctlShowState(int exitCode, const QByteArray& output) {
    if (exitCode != 0) {
        return ServiceState::notInstalled;
    }
    // Properties are matched by prefix, so their order in the output does not matter; 10 and 12
    // are the lengths of the two prefixes.
    QByteArray loadState;
    QByteArray activeState;
    for (const auto& line : output.split('\n')) {
        const auto trimmed = line.trimmed();
        if (trimmed.startsWith("LoadState=")) {
            loadState = trimmed.mid(10);
        } else if (trimmed.startsWith("ActiveState=")) {
            activeState = trimmed.mid(12);
        }
    }
    // Output without a LoadState line also ends here, whatever ActiveState says.
    if (loadState.isEmpty() || loadState == "not-found") {
        return ServiceState::notInstalled;
    }
    // "inactive", "failed" and "activating" all give installed.
    return activeState == "active" ? ServiceState::running : ServiceState::installed;
}

namespace {
// Quotes `word` for a unit file; ExecStart= expands "$" and needs it doubled, Environment= does not.
QString quotedForUnit(const QString& word, bool doubleDollar) {
    QString out;
    out.reserve(word.size() + 2);
    out += u'"';
    // One pass over the input, so an added escape is never escaped again: a"b%c becomes "a\"b%%c"
    // with the outer quotes.
    for (const QChar c : word) {
        if (c == u'\\' || c == u'"') {
            out += u'\\';
            out += c;
        } else if (c == u'%') {
            out += QStringLiteral("%%");
        } else if (c == u'$' && doubleDollar) {
            out += QStringLiteral("$$");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // a raw line break would end the directive and start another one
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}
}  // namespace

QString systemdQuoted(const QString& word) { return quotedForUnit(word, true); }

QString systemdEnvironmentQuoted(const QString& name, const QString& value) {
    // Name and value are quoted together, so a value with blanks stays one assignment:
    // "NAME=/opt/a b".
    return quotedForUnit(name + u'=' + value, false);
}

QString helperUnitText(const HelperUnitSpec& spec) {
    // The three-argument arg() fills all places in one pass, so a "%2" inside a path is not taken
    // for a placeholder.
    return QStringLiteral(
               "[Unit]\n"
               "Description=Vemra VPN helper service\n"
               "\n"
               "[Service]\n"
               "ExecStart=%1\n"
               "Environment=%2\n"
               "Environment=%3\n"
               "\n"
               "[Install]\n"
               "WantedBy=multi-user.target\n")
        .arg(systemdQuoted(spec.executablePath),
             systemdEnvironmentQuoted(QString::fromLatin1(HELPER_CLIENTS_VARIABLE), spec.clientPath),
             systemdEnvironmentQuoted(QString::fromLatin1(HELPER_USERS_VARIABLE), QString::number(spec.clientUser)));
}
