#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "storage/app_path.h"
#include "core/core_controller.h"
#include "core_link_fixture.h"
#include "platform/fake/fake_folders.h"

// The core controller over the core service of CoreLinkTest, with a temporary support folder
// as the core's home and a folder of stand-in assets (geo data and rule sets).
class CoreControllerTest : public CoreLinkTest {
protected:
    void SetUp() override {
        CoreLinkTest::SetUp();
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("tmp")));
        for (const char* name : {"GEOIP.metadb", "GEOIP.dat", "GEOSITE.dat", "ASN.mmdb"}) {
            writeAsset(QStringLiteral("data/") + QString::fromLatin1(name), QByteArray("asset ") + name);
        }
        writeAsset(QStringLiteral("ruleset/refilter_domains.lst"), "domains");
        writeAsset(QStringLiteral("ruleset/refilter_ipsum.lst"), "ipsum");
        controller = std::make_unique<CoreController>(
            *service, clock, paths, assets.path(),
            logSink,
            [this](int code) { exitCode = code; });
    }

    void TearDown() override {
        controller.reset();
        CoreLinkTest::TearDown();
    }

    void writeAsset(const QString& relative, const QByteArray& bytes) {
        const QString path = QDir(assets.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QString home() const { return paths.homeDirPath(); }
    QByteArray homeFile(const QString& relative) const {
        QFile file(QDir(home()).filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Settles a request that gets no reply: the manual clock runs `span` on.
    template <typename T>
    Running<T> afterSilence(QCoro::Task<T> task, Micros span) {
        auto running = launch(std::move(task));
        clock.advance(span);
        return running;
    }

    QTemporaryDir root;
    QTemporaryDir assets;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [this] { return utils.id(); }};
    std::unique_ptr<CoreController> controller;
};
