/*
 * Checks that a holder obtained from the loading flags starts with its tag's current state and
 * then follows that tag alone. The test and the holder meet through the provider container, so
 * starting or stopping a flag there is enough to change the holder's value.
 */
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "providers/app_cells.h"
#include "providers/cell_holder.h"
#include "providers/container.h"
#include "widgets/loading_flags.h"

namespace {

TEST(LoadingFlags, AHolderMadeAfterTheFlagWentUpShowsItAndFollows) {
    ProviderContainer state;
    LoadingFlags flags(state);
    auto& proxies = state.notifier(loadingProvider(LoadingTag::proxies));
    proxies.start();

    std::unique_ptr<CellHolder> holder(flags.watch(QStringLiteral("proxies")));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->value(), QVariant(true));
    // The spy is attached after the first read, so its count of 1 covers just the change from true
    // to false.
    QSignalSpy changed(holder.get(), &CellHolder::valueChanged);
    proxies.stop();
    EXPECT_EQ(holder->value(), QVariant(false));
    EXPECT_EQ(changed.count(), 1);
    // Other tags are other cells.
    state.notifier(loadingProvider(LoadingTag::profiles)).start();
    EXPECT_EQ(holder->value(), QVariant(false));

    EXPECT_EQ(loadingProvider(LoadingTag::proxies).name, QStringLiteral("loadingProvider(proxies)"));
    EXPECT_EQ(flags.watch(QStringLiteral("nothing")), nullptr);
}

}  // namespace
