/*
 * Checks the file dialog side of the service, where a call emits a request with an id and suspends
 * until finish() is called with that id. The tests stand in for the host by recording requests and
 * answering them in their own order. Small coroutines copy each result out, so a test can tell a
 * call still waiting from one that ended with no file.
 */
#include "widgets/qml_dialog_service.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/harness.h"

namespace {

using ServiceChoice = std::optional<std::optional<QString>>;

QCoro::Task<void> saveInto(QmlDialogService* service, ServiceChoice* out) {
    *out = co_await service->saveFile(QStringLiteral("/home/u/Downloads"), QStringLiteral("a b.zip"));
}

QCoro::Task<void> pickInto(QmlDialogService* service, ServiceChoice* out) {
    *out = co_await service->pickImage(QStringLiteral("/home/u/Downloads"));
}

QCoro::Task<void> openInto(QmlDialogService* service, ServiceChoice* out) {
    *out = co_await service->openFile(QStringLiteral("/tmp"));
}

struct Request {
    int id;
    QmlDialogService::Kind kind;
    QUrl folder;
    QString fileName;
};

TEST(QmlDialogService, EachCallEndsWithTheHostsAnswerToItsOwnRequest) {
    QmlDialogService service;
    std::vector<Request> requests;
    // Connected before any call is made, because the requests are recorded from the signal and an
    // earlier one would be missed.
    QObject::connect(&service, &QmlDialogService::dialogRequested,
                     [&](int id, QmlDialogService::Kind kind, const QUrl& folder, const QString& name) {
                         requests.push_back({id, kind, folder, name});
                     });
    ServiceChoice saved;
    ServiceChoice image;
    auto first = saveInto(&service, &saved);
    auto second = pickInto(&service, &image);

    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, QmlDialogService::Kind::saveFile);
    EXPECT_EQ(requests[0].folder, QUrl::fromLocalFile(QStringLiteral("/home/u/Downloads")));
    EXPECT_EQ(requests[0].fileName, QStringLiteral("a b.zip"));
    EXPECT_EQ(requests[1].kind, QmlDialogService::Kind::pickImage);

    // Answered in reverse order, so a service that matched answers by arrival instead of by id
    // would swap the two results. An empty URL stands for a cancelled dialog.
    service.finish(requests[1].id, QUrl());
    service.finish(requests[0].id, QUrl::fromLocalFile(QStringLiteral("/tmp/a b.zip")));
    service.finish(requests[0].id, QUrl::fromLocalFile(QStringLiteral("/tmp/other")));  // late duplicate: ignored

    EXPECT_TRUE(waitUntil([&] { return saved && image; }));
    EXPECT_EQ(saved.value_or(std::nullopt), QStringLiteral("/tmp/a b.zip"));
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, std::nullopt) << "cancelled";
}

TEST(QmlDialogService, OpenCallsEndWithNoneWhenTheServiceGoes) {
    auto service = std::make_unique<QmlDialogService>();
    ServiceChoice chosen;
    auto task = openInto(service.get(), &chosen);
    EXPECT_FALSE(chosen);
    // Destroys the service while openFile is suspended. The waiting call must still resume and end
    // with none, or its caller would hang.
    service.reset();
    EXPECT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, std::nullopt);
}

}  // namespace
