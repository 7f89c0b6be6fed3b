/*
 * Checks that a return to the foreground sends one heartbeat when a refresh is wanted, and none
 * while an earlier one still runs. The test holds each heartbeat open through a shared result and
 * ends it with success or failure, so it decides how long the observer counts as refreshing.
 * Failures go to the error sink until the observer is disposed.
 */
#include <gtest/gtest.h>

#include "account/subscription_resume_observer.h"
#include "common/async/shared_result.h"
#include "support/harness.h"

namespace subscription_resume_observer_test {

// The heartbeat: waits for `reply` and fails when it carries a failure.
QCoro::Task<void> heartbeatUntil(SharedResult<void> reply) { co_await reply; }

TEST(SubscriptionResume, OneHeartbeatPerReturnToTheForeground) {
    AppResumeSource source;
    bool shouldRefresh = false;
    int sent = 0;
    SharedResult<void> reply;
    QStringList errors;
    SubscriptionResumeObserver observer(source, SubscriptionResumeObserver::Services{
                                                    .shouldRefresh = [&] { return shouldRefresh; },
                                                    .sendHeartbeat =
                                                        [&] {
                                                            ++sent;
                                                            return heartbeatUntil(reply);
                                                        },
                                                    .errorSink = [&](const QString& error) { errors << error; },
                                                });
    emit source.resumed();
    EXPECT_EQ(sent, 0);

    shouldRefresh = true;
    emit source.resumed();
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(observer.refreshing());
    // A second return while the first heartbeat waits is dropped, not queued: the count stays at 1
    // after the reply too.
    emit source.resumed();
    EXPECT_EQ(sent, 1);
    reply.complete();
    ASSERT_TRUE(waitUntil([&] { return !observer.refreshing(); }));
    EXPECT_TRUE(errors.isEmpty());

    // A result is completed once, so the next heartbeat needs a fresh one. It has to be in place
    // before the signal, because the callback takes `reply` at that moment.
    reply = SharedResult<void>{};
    emit source.resumed();
    EXPECT_EQ(sent, 2);
    reply.fail(std::make_exception_ptr(std::runtime_error("gateway unreachable")));
    ASSERT_TRUE(waitUntil([&] { return !observer.refreshing(); }));
    EXPECT_EQ(errors, QStringList{"gateway unreachable"});

    // Disposed while a heartbeat runs: its failure reaches nobody, and nothing more is sent.
    reply = SharedResult<void>{};
    emit source.resumed();
    EXPECT_EQ(sent, 3);
    observer.dispose();
    reply.fail(std::make_exception_ptr(std::runtime_error("late")));
    // The running heartbeat still has to wind down after dispose().
    ASSERT_TRUE(waitUntil([&] { return !observer.refreshing(); }));
    emit source.resumed();
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(errors.size(), 1);
}

}  // namespace subscription_resume_observer_test
