// Logging a line through CommonPrint with the file sink (writer thread and cut-back at
// 8,388,608 included), against fwrite of the same lines with the same cut, 1,000 lines and a
// flush per iteration.
#include <QtCore/QTemporaryDir>

#include <cstdio>

#include "storage/app_path.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "common/print.h"
#include "common/record_time.h"
#include "platform/fake/fake_folders.h"
#include "support/bench_main.h"

namespace {

// Lines per iteration, and the size at which both sides cut their file.
constexpr int LINES = 1000;
constexpr qint64 CUT_SIZE = CommonPrint::MAX_FILE_SIZE;

const QString& message() {
    static const QString text = QStringLiteral("[GW] request /api/v1/user/info finished status=200 took=184ms attempt=1");
    return text;
}

void fwriteLines(benchmark::State& state) {
    QTemporaryDir root;
    const QByteArray path = QFile::encodeName(root.filePath(QStringLiteral("baseline.log")));
    FILE* file = std::fopen(path.constData(), "a");
    SystemClock clock;
    // The same bytes as the logger's file lines, made once: the baseline is the bare write.
    const QByteArray line = (isoLocalText(clock.now()) + QStringLiteral(" [APP] ") + message()).toUtf8() + '\n';
    qint64 size = 0;
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i) {
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file);
            size += line.size();
            if (size >= CUT_SIZE) {
                file = std::freopen(path.constData(), "w", file);
                size = 0;
            }
        }
        std::fflush(file);
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations() * LINES);
}

void commonPrintLines(benchmark::State& state) {
    QTemporaryDir root;
    FakeFolders folders(root.path());
    AppPath paths(folders, [] { return QStringLiteral("id"); });
    SystemClock clock;
    StandInControllerView controller;
    controller.setAttached(true);
    CommonPrint print(clock, [&paths] { return paths.logsDirPath(); }, controller, [](const QString&, LogLevel) {});
    print.initFile();
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i) {
            print.log(message());
        }
        print.flush();
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

BENCHMARK(fwriteLines)->Name("log_write/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(commonPrintLines)->Name("log_write/common_print")->Unit(benchmark::kMicrosecond);

}  // namespace

VEMRA_BENCH_MAIN()
