#include "app/app_context.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include "storage/app_path.h"
#include "common/clock.h"
#include "common/print.h"
#include "common/random.h"
#include "platform/fake/fake_folders.h"

namespace {

TEST(AppContext, TemporaryNamesCarryFreshUtilsIds) {
    QTemporaryDir root;
    auto folders = std::make_unique<FakeFolders>(root.path());
    const QString support = folders->support;
    AppContext context(std::make_unique<ManualClock>(), std::make_unique<SeededRandom>(7), std::move(folders));

    const QString first = QFileInfo(context.paths().tempFilePath()).fileName();
    const QString second = QFileInfo(context.paths().tempFilePath()).fileName();
    static const QRegularExpression name(QStringLiteral("\\Atemp[0-9]{16}[a-z]{8}\\z"));
    EXPECT_TRUE(name.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, second);

    context.print().initFile();
    context.print().log(QStringLiteral("context up"));
    context.print().flush();
    EXPECT_EQ(context.print().filePath(), support + QStringLiteral("/logs/app-2025-01-01.log"));
}

}  // namespace
