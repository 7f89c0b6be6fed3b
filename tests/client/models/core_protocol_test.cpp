#include "models/core_protocol.h"

#include <gtest/gtest.h>

namespace {

ActionResult readResult(const char* text) { return record::fromJsonText<ActionResult>(text); }

TEST(CoreProtocol, ResultCodes) {
    EXPECT_EQ(readResult(R"({"method": "getConfig"})").code, ResultType::success);
    EXPECT_EQ(readResult(R"({"method": "getConfig", "code": null})").code, ResultType::success);
    EXPECT_EQ(readResult(R"({"method": "getConfig", "code": 0})").code, ResultType::success);
    EXPECT_EQ(readResult(R"({"method": "getConfig", "code": -1})").code, ResultType::error);
    EXPECT_THROW(readResult(R"({"method": "getConfig", "code": 1})"), RecordError);
    EXPECT_THROW(readResult(R"({"method": "getConfig", "code": "0"})"), RecordError);
    EXPECT_THROW(readResult(R"({"method": "bogus"})"), RecordError);
    EXPECT_THROW(readResult(R"({"id": "x"})"), RecordError);
    const ActionResult error = readResult(R"({"method": "getConfig", "code": -1, "id": "x"})");
    EXPECT_EQ(record::toJson(error)["code"], -1);
}

TEST(CoreProtocol, EmptyIdMarksAnEvent) {
    const ActionResult event = readResult(R"({"method": "message", "id": "", "data": {"type": "loaded", "data": "p"}})");
    ASSERT_TRUE(ActionResultExt::isEvent(event));
    const auto loaded = ActionResultExt::event(event);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->type, CoreEventType::loaded);
    EXPECT_EQ(loaded->data.value, "p");

    const ActionResult reply = readResult(R"({"method": "message", "id": "message#1", "data": {"type": "loaded", "data": "p"}})");
    EXPECT_FALSE(ActionResultExt::isEvent(reply));
    EXPECT_FALSE(ActionResultExt::event(reply));
    EXPECT_EQ(reply.data.value["type"], "loaded");
    EXPECT_FALSE(ActionResultExt::isEvent(readResult(R"({"method": "message"})")));

    EXPECT_THROW(ActionResultExt::event(readResult(R"({"method": "message", "id": "", "data": {"type": "bogus"}})")), RecordError);
    EXPECT_THROW(ActionResultExt::event(readResult(R"({"method": "message", "id": "", "data": "x"})")), RecordError);
}

TEST(CoreProtocol, ToResult) {
    const auto textError = ActionResultExt::toResult(readResult(R"({"method": "getConfig", "code": -1, "data": "bad yaml"})"));
    EXPECT_EQ(textError, Result<JsonValue>::error(QStringLiteral("bad yaml")));
    const auto bareError = ActionResultExt::toResult(readResult(R"({"method": "getConfig", "code": -1})"));
    EXPECT_EQ(bareError.message, QStringLiteral("null"));
    EXPECT_EQ(bareError.type, ResultType::error);
    const auto bareSuccess = ActionResultExt::toResult(readResult(R"({"method": "getConfig"})"));
    EXPECT_TRUE(bareSuccess.isSuccess());
    EXPECT_FALSE(bareSuccess.data);
    EXPECT_EQ(bareSuccess.message, QString());
    const auto success = ActionResultExt::toResult(readResult(R"({"method": "getConfig", "data": {"mode": "rule"}})"));
    ASSERT_TRUE(success.data);
    EXPECT_EQ(success.data->value["mode"], "rule");
    EXPECT_EQ(record::textOf(textError), QStringLiteral("Result<dynamic>(data: null, type: ResultType.error, message: bad yaml)"));
}

TEST(CoreProtocol, RequestsCarryParameterRecordsAsJsonText) {
    SetupParams params;
    params.selectedMap = {{QStringLiteral("Proxy"), QStringLiteral("HK-1")}};
    params.testUrl = QStringLiteral("https://probe.test/generate_204");
    const Action action{ActionMethod::setupConfig, paramsData(params), QStringLiteral("setupConfig#1")};
    const Json j = record::toJson(action);
    EXPECT_EQ(j.dump(), R"({"method":"setupConfig","data":"{\"selected-map\":{\"Proxy\":\"HK-1\"},\"test-url\":\"https://probe.test/generate_204\"}","id":"setupConfig#1"})");
}

TEST(CoreProtocol, ParameterObjects) {
    ClashConfig config;
    config.ipv6 = true;
    config.externalController = ExternalControllerStatus::open;
    config.tun.routeAddress = {QStringLiteral("10.0.0.0/8")};
    const Json update = record::toJson(UpdateParams::of(config, RouteMode::config));
    EXPECT_EQ(update["external-controller"], "127.0.0.1:9090");
    EXPECT_EQ(update["ipv6"], false);
    EXPECT_EQ(update["tun"]["auto-route"], true);
    EXPECT_EQ(update["tun"]["route-address"], Json::array());
    EXPECT_EQ(update.size(), 10u);
    config.externalController = ExternalControllerStatus::close;
    EXPECT_EQ(record::toJson(UpdateParams::of(config, RouteMode::bypassPrivate))["external-controller"], "");

    EXPECT_EQ(record::toJson(ChangeProxyParams{QStringLiteral("Auto"), QString()}).dump(), R"({"group-name":"Auto","proxy-name":""})");
    EXPECT_EQ(record::toJson(InitParams{QStringLiteral("/home/u/.vemra"), 10}).dump(), R"({"home-dir":"/home/u/.vemra","version":10})");

    const std::vector<std::pair<const char*, const char*>> geo = {
        {"GEOIP", "GEOIP.dat"}, {"GEOSITE", "GEOSITE.dat"}, {"MMDB", "GEOIP.metadb"}, {"ASN", "ASN.mmdb"}};
    for (const auto& [type, file] : geo) {
        const auto params = UpdateGeoDataParams::forType(QString::fromLatin1(type));
        ASSERT_TRUE(params) << type;
        EXPECT_EQ(record::toJson(*params), (Json{{"geo-type", type}, {"geo-name", file}}));
    }
    EXPECT_FALSE(UpdateGeoDataParams::forType(QStringLiteral("geoip")));
}

TEST(CoreProtocol, ResultsOfDifferentPayloadsAreDifferentTypes) {
    static_assert(!std::is_same_v<Result<QString>, Result<JsonValue>>);
    EXPECT_EQ(record::Schema<Result<QString>>::name, "Result<String>");
    EXPECT_EQ(record::Schema<Result<ClashConfig>>::name, "Result<ClashConfig>");
    EXPECT_EQ(Result<QString>::success(QStringLiteral("x")), Result<QString>::success(QStringLiteral("x")));
    EXPECT_NE(Result<QString>::success(QStringLiteral("x")), Result<QString>::error(QStringLiteral("x")));
}

}  // namespace
