// Cost of keeping the configuration: saveConfig of a realistic Config (50 hot keys, a full core
// patch, a WebDAV account) in a store of 200 keys, and a secure-store write, each against an
// atomic replace of the same bytes in the same run. Both pay for a flush to disk, so the ratios
// show what the store adds on top (encoding, the secure-store round trip, the worker hop).
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>

#include "common/file_ext.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "models/config.h"
#include "platform/linux/linux_data_protection.h"
#include "support/bench_main.h"
#include "support/bench_preferences.h"
#include "support/run_to_end.h"
#include "support/quiet_log.h"

namespace {

// A configuration as a long-time user has it.
Config realisticConfig() {
    Config config;
    config.currentProfileId = 7318273912387123LL;
    for (int i = 0; i < 50; ++i) {
        config.hotKeyActions.push_back(HotKeyAction{static_cast<HotAction>(i % 5), 0x00070004 + i,
                                                    {KeyboardModifier::control, KeyboardModifier::alt}});
    }
    config.davProps = DAVProps{QStringLiteral("https://dav.example.org/remote.php/webdav"), QStringLiteral("user"),
                               QStringLiteral("correct horse battery staple"), QStringLiteral("backup.zip")};
    config.patchClashConfig.hosts = {{QStringLiteral("router.lan"), QStringLiteral("192.168.1.1")}};
    for (int i = 0; i < 30; ++i) {
        config.patchClashConfig.rule.push_back(QStringLiteral("DOMAIN-SUFFIX,example%1.com,DIRECT").arg(i));
    }
    return config;
}

struct Fixture : BenchPreferences {
    QByteArray fileBytes(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
};

void replacePreferencesBytes(benchmark::State& state) {
    Fixture f;
    runToEnd(f.prefs.saveConfig(realisticConfig()));
    const QByteArray bytes = f.fileBytes(f.prefs.filePath());
    const QString target = f.dir.filePath(QStringLiteral("copy.json"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileExt::replaceAtomically(target, bytes).ok());
    }
}

void saveConfig(benchmark::State& state) {
    Fixture f;
    const Config config = realisticConfig();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runToEnd(f.prefs.saveConfig(config)));
    }
}

void replaceSecureBytes(benchmark::State& state) {
    Fixture f;
    runToEnd(f.secure.write(QStringLiteral("token"), QString(64, u't')));
    const QByteArray bytes = f.fileBytes(f.secure.filePath());
    const QString target = f.dir.filePath(QStringLiteral("copy.dat"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileExt::replaceAtomically(target, bytes, FileAccess::ownerOnly).ok());
    }
}

void secureWrite(benchmark::State& state) {
    Fixture f;
    const QString value(64, u't');
    for (auto _ : state) {
        benchmark::DoNotOptimize(runToEnd(f.secure.write(QStringLiteral("token"), value)).ok());
    }
}

// Both sides of a family flush to disk once per iteration, and the disk's latency under other work
// swings wall times several-fold between runs: the figures are the process's CPU time, which
// counts the worker's share too.
BENCHMARK(replacePreferencesBytes)->Name("preferences/baseline_atomic_replace")->MeasureProcessCPUTime();
BENCHMARK(saveConfig)->Name("preferences/save_config")->MeasureProcessCPUTime();
BENCHMARK(replaceSecureBytes)->Name("secure_store/baseline_atomic_replace")->MeasureProcessCPUTime();
BENCHMARK(secureWrite)->Name("secure_store/write")->MeasureProcessCPUTime();

}  // namespace

VEMRA_BENCH_MAIN()
