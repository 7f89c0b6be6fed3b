#include "models/app_state.h"

#include <gtest/gtest.h>

namespace {

TEST(AppStateRecord, StartsOnTheDashboardConnectingWithEmptyBoundedLists) {
    const AppState state = AppState::initial(Brightness::light, 10);
    EXPECT_EQ(state.pageLabel, PageLabel::dashboard);
    EXPECT_EQ(state.coreStatus, CoreStatus::connecting);
    EXPECT_FALSE(state.runTime);
    EXPECT_TRUE(state.groups.empty());
    EXPECT_TRUE(state.delayMap.empty());
    EXPECT_EQ(state.brightness, Brightness::light);
    EXPECT_EQ(state.version, 10);
    EXPECT_EQ(state.requests->maxLength(), 1000);
    EXPECT_EQ(state.logs->maxLength(), 1000);
    EXPECT_EQ(state.traffics->maxLength(), 30);
    EXPECT_TRUE(record::textOf(state).startsWith(QStringLiteral("AppState(isInit: false, backBlock: false, pageLabel: PageLabel.dashboard")));
}

TEST(AppStateRecord, BoundedListsDropTheOldestAndCompareByIdentity) {
    const AppState state = AppState::initial(Brightness::dark, 0);
    for (int i = 0; i < 1001; ++i) {
        TrackerInfo request;
        request.id = QString::number(i);
        state.requests->add(request);
        state.logs->add(Log{LogLevel::info, QString::number(i), {}});
    }
    for (int i = 0; i < 31; ++i) {
        state.traffics->add(Traffic{double(i), 0});
    }
    EXPECT_EQ(state.requests->size(), 1000);
    EXPECT_EQ((*state.requests)[0].id, QStringLiteral("1"));
    EXPECT_EQ((*state.logs)[0].payload, QStringLiteral("1"));
    EXPECT_EQ(state.traffics->size(), 30);
    EXPECT_EQ((*state.traffics)[0].up, 1.0);

    AppState copy = state;
    EXPECT_EQ(copy, state);  // the same list objects
    copy.traffics = std::make_shared<FixedList<Traffic>>(30);
    EXPECT_NE(copy, state);  // equal content, another list
    EXPECT_NE(AppState::initial(Brightness::dark, 0), AppState::initial(Brightness::dark, 0));
}

}  // namespace
