/*
 * Covers how the helper service is queried and installed on Windows and on Linux. The first tests
 * compare pure functions with exact text: state parsers, the Windows command line, the systemd
 * unit and its quoting. The later ones drive SystemdServiceControl, first with a fake runner that
 * records the query, then by handing the arguments of installCommand to a real shell. That last
 * run needs root and puts its own systemctl first in PATH, so it changes no service of the
 * machine.
 */
#include "platform/service_commands.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fake/fake_process_runner.h"
#include "platform/linux/systemd_service_control.h"
#include "support/harness.h"

namespace {

TEST(ServiceCommands, ScQueryAndSystemctlShowStates) {
    // Each output goes through both parsers, so a row also fixes what a parser makes of the other
    // tool's format.
    struct Case {
        const char* what;
        int exitCode;
        QByteArray output;
        ServiceState sc;
        ServiceState systemctl;
    };
    // A failed exit code beats the output: 1060 gives notInstalled although the text says RUNNING.
    // With exit code 0 the sc parser falls back to installed, while the systemctl parser falls
    // back to notInstalled unless it finds LoadState=loaded. The order of the two properties does
    // not matter, and an activating or failed unit counts as installed, not as running.
    const Case cases[] = {
        {"query failed", 1060, "STATE : 4 RUNNING", ServiceState::notInstalled, ServiceState::notInstalled},
        {"sc running", 0, "SERVICE_NAME: VemraClientHelperService\n STATE : 4 RUNNING\n", ServiceState::running,
         ServiceState::notInstalled},
        {"sc stopped", 0, "STATE : 1 STOPPED", ServiceState::installed, ServiceState::notInstalled},
        {"unit unknown", 0, "LoadState=not-found\nActiveState=inactive\n", ServiceState::installed, ServiceState::notInstalled},
        {"unit active", 0, "LoadState=loaded\nActiveState=active\n", ServiceState::installed, ServiceState::running},
        {"unit failed", 0, "ActiveState=failed\nLoadState=loaded\n", ServiceState::installed, ServiceState::installed},
        {"unit activating", 0, "LoadState=loaded\nActiveState=activating\n", ServiceState::installed, ServiceState::installed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scQueryState(c.exitCode, c.output), c.sc) << c.what;
        EXPECT_EQ(systemctlShowState(c.exitCode, c.output), c.systemctl) << c.what;
    }
}

TEST(ServiceCommands, WindowsLineKeepsTheQuotedPathAndReplacesAnInstalledService) {
    const QString helper = QStringLiteral(R"(C:\Program Files\Vemra VPN\VemraClientHelperService.exe)");
    // The escaped inner quotes become part of the stored binPath, so the blanks in the folder
    // names do not split it. The && starts the service only if it could be created.
    EXPECT_EQ(windowsServiceCommandLine(helper, false),
              QStringLiteral(R"(/c sc create VemraClientHelperService binPath= "\"C:\Program Files\Vemra VPN\VemraClientHelperService.exe\"" start= auto && sc start VemraClientHelperService)"));
    // The single & goes on whatever the result, so a helper that is not running or a failed delete
    // does not keep the new service from being created.
    EXPECT_EQ(windowsServiceCommandLine(helper, true),
              QStringLiteral(R"(/c taskkill /F /IM VemraClientHelperService.exe & sc delete VemraClientHelperService & sc create VemraClientHelperService binPath= "\"C:\Program Files\Vemra VPN\VemraClientHelperService.exe\"" start= auto && sc start VemraClientHelperService)"));
}

TEST(ServiceCommands, UnitRunsTheQuotedCopyAndEscapesWhatSystemdWouldReadOtherwise) {
    const QString unit = helperUnitText({QStringLiteral("/usr/local/libexec/vemra-vpn/VemraClientHelperService"),
                                         QStringLiteral("/opt/Vemra VPN/VemraClient"), 1000});
    EXPECT_EQ(unit, QStringLiteral("[Unit]\n"
                                   "Description=Vemra VPN helper service\n"
                                   "\n"
                                   "[Service]\n"
                                   "ExecStart=\"/usr/local/libexec/vemra-vpn/VemraClientHelperService\"\n"
                                   "Environment=\"VEMRA_HELPER_CLIENTS=/opt/Vemra VPN/VemraClient\"\n"
                                   "Environment=\"VEMRA_HELPER_USERS=1000\"\n"
                                   "\n"
                                   "[Install]\n"
                                   "WantedBy=multi-user.target\n"));

    // In ExecStart= systemd expands % specifiers and $ variables, so both signs are doubled. A
    // line break becomes \x0a, since a raw one would let the rest of the path start a directive of
    // its own, here ExecStartPre=.
    const std::pair<QString, QString> words[] = {
        {QStringLiteral("/opt/Vemra VPN/helper"), QStringLiteral(R"("/opt/Vemra VPN/helper")")},
        {QStringLiteral(R"(/a"b\c)"), QStringLiteral(R"("/a\"b\\c")")},
        {QStringLiteral("/a%i$HOME"), QStringLiteral(R"("/a%%i$$HOME")")},
        {QStringLiteral("/a\nExecStartPre=/bin/x"), QStringLiteral(R"("/a\x0aExecStartPre=/bin/x")")},
    };
    for (const auto& [word, quoted] : words) {
        EXPECT_EQ(systemdQuoted(word), quoted);
    }
    // Environment= expands no variables: a "$" stays single, the rest is escaped as above.
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("/home/u/$bin/client"), QStringLiteral(R"("V=/home/u/$bin/client")")},
        {QStringLiteral(R"(/a"b\c%n)"), QStringLiteral(R"("V=/a\"b\\c%%n")")},
        {QStringLiteral("/a\nExecStartPre=/bin/x"), QStringLiteral(R"("V=/a\x0aExecStartPre=/bin/x")")},
    };
    for (const auto& [value, quoted] : values) {
        EXPECT_EQ(systemdEnvironmentQuoted(QStringLiteral("V"), value), quoted);
    }
    // Line breaks in both paths add no lines: the unit keeps the ten it has with ordinary paths.
    EXPECT_EQ(helperUnitText({QStringLiteral("/a\nb"), QStringLiteral("/c\nd"), 0}).count(u'\n'), unit.count(u'\n'));
}

TEST(SystemdServiceControl, QueriesTheUnitAndInstallsThroughItsScript) {
    FakeProcessRunner runner;
    // Answers the same to whatever is run, so the command itself has to be checked through
    // runner.runs below.
    runner.onRun = [](const QString&, const QStringList&) {
        return ProcessOutcome{0, "LoadState=loaded\nActiveState=active\n", {}};
    };
    SystemdServiceControl control(runner, QStringLiteral("/home/u/Vemra VPN/VemraClientHelperService"),
                                  QStringLiteral("/home/u/Vemra VPN/VemraClient"), 1000);
    EXPECT_EQ(runTask(control.query()), ServiceState::running);
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].program, QStringLiteral("systemctl"));
    EXPECT_EQ(runner.runs[0].arguments,
              (QStringList{"show", "VemraClientHelperService", "--property=LoadState", "--property=ActiveState"}));

    // A command that cannot be started reaches the caller as an exception and is not turned into
    // notInstalled.
    runner.onRun = [](const QString&, const QStringList&) -> ProcessOutcome { throw PlatformError("systemctl: no such file"); };
    EXPECT_THROW(runTask(control.query()), PlatformError);

    const auto command = control.installCommand(true);
    EXPECT_EQ(command.program, QStringLiteral("/bin/sh"));
    // The script gets its values by position: 3 is the shipped helper, 4 its installed copy, 5 the
    // unit file, 6 the unit text and 7 the mode. The next test overwrites 4 and 5 by index, so a
    // change of order must be made there too.
    ASSERT_EQ(command.arguments.size(), 8);
    EXPECT_EQ(command.arguments[3], QStringLiteral("/home/u/Vemra VPN/VemraClientHelperService"));
    EXPECT_EQ(command.arguments[4], SystemdServiceControl::installedHelperPath());
    // The unit names the installed copy, not the helper in the user's folder, while the client
    // keeps its own path.
    EXPECT_EQ(command.arguments[6], helperUnitText({SystemdServiceControl::installedHelperPath(),
                                                    QStringLiteral("/home/u/Vemra VPN/VemraClient"), 1000}));
    EXPECT_EQ(command.arguments[7], QStringLiteral("replace"));
    EXPECT_EQ(control.installCommand(false).arguments[7], QStringLiteral("new"));
}

// Runs the install script as the elevated shell would, with its targets in a temporary folder and
// a systemctl that only records its calls.
TEST(SystemdServiceControl, InstallScriptCopiesTheHelperWritesTheUnitAndEnablesIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the script gives the copy to root";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // Appends its arguments to a file named calls in its own folder, one line per call, and
    // succeeds each time.
    QFile systemctl(bin + "/systemctl");
    ASSERT_TRUE(systemctl.open(QIODevice::WriteOnly));
    systemctl.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n");
    systemctl.close();
    // Without the execute bit the shell would pass over this file and look further along PATH.
    systemctl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The blanks and single quotes in this path would break a script that used it unquoted or
    // pasted it into its own text.
    const QString source = dir.filePath("shipped with blank/helper 'x'");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(source).path()));
    QFile helper(source);
    ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
    helper.write("helper bytes");
    helper.close();

    FakeProcessRunner runner;
    SystemdServiceControl control(runner, source, dir.filePath("client"), ::getuid());
    // Asks for the replace mode, which is why a disable call is expected first at the end.
    auto arguments = control.installCommand(true).arguments;
    const QString installed = dir.filePath("root/libexec/helper");
    const QString unitFile = dir.filePath("unit.service");
    // Only the targets move. The unit text in arguments[6] was made before and still names the
    // regular install path, so the written file is compared with that argument and not with a text
    // made from the temporary path.
    arguments[4] = installed;
    arguments[5] = unitFile;
    QProcess shell;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Put in front, so the recording systemctl is found before a real one. The old PATH stays
    // behind it because the script and the recorder still need ordinary tools such as dirname.
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
    shell.setProcessEnvironment(environment);
    shell.start("/bin/sh", arguments);
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

    QFile copy(installed);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("helper bytes"));
    // The source was written by this process; the copy must belong to root, user id 0.
    EXPECT_EQ(QFileInfo(installed).ownerId(), 0u);
    QFile unit(unitFile);
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(unit.readAll()), arguments[6]);
    QFile calls(bin + "/calls");
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    // The order matters: the old service stops before it is replaced, and systemd reloads its
    // units before the new one is enabled and started.
    EXPECT_EQ(calls.readAll(),
              QByteArray("disable --now VemraClientHelperService\ndaemon-reload\nenable --now VemraClientHelperService\n"));
}

}  // namespace
