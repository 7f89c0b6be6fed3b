#include <QtCore/QCoreApplication>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

#include "core_program.h"

// Usage: vemra_test_core <client port>; the scenario file comes from VEMRA_TEST_CORE_SCENARIO.
int main(int argc, char** argv) {
    // A test that dies must not leave its core behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const uint port = args.size() == 2 ? args[1].toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "usage: %s <client port>\n", argc > 0 ? argv[0] : "vemra_test_core");
        return 64;
    }
    test_core::CoreProgram program(static_cast<quint16>(port), qEnvironmentVariable("VEMRA_TEST_CORE_SCENARIO"));
    QString error;
    if (!program.start(error)) {
        std::fprintf(stderr, "test core: %s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
