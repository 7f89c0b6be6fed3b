/*
 * Checks a record type through its whole round: reading from JSON, writing, comparing, hashing and
 * printing. Sample has fields of many supported types, and its Schema lists them with the rules
 * that differ from the plain ones, such as another key, strict or lenient numbers and a fallback
 * to the default. The tests build a Sample from JSON text with readSample or fill one by hand,
 * then compare it with the expected values, keys or text. EnumInfo supplies both the JSON spelling
 * and the printed name of the mode.
 */
#include "common/record.h"

#include <gtest/gtest.h>

namespace {

enum class SampleMode { normal, fakeIp, redirHost };

struct Inner {
    bool enable = true;
    QString device = QStringLiteral("tun0");
    bool operator==(const Inner&) const = default;
};

// Several defaults are deliberately not zero, such as port 7890 and scale 1.0, so a field that was
// merely zeroed would not equal Sample{}.
struct Sample {
    SampleMode mode = SampleMode::normal;
    std::vector<QString> names;
    std::optional<QString> note;
    qint64 id = 0;
    int port = 7890;
    int strictCount = 0;
    int lenientCount = 0;
    bool flag = false;
    double scale = 1.0;
    OrderedSet<QString> tags;
    OrderedMap<QString, QString> hosts;
    Inner inner;
    std::optional<WallTime> at;
    Micros span{0};
    JsonValue extra;
    bool operator==(const Sample&) const = default;
};

// Kept apart from Sample because a required field would make the empty object unreadable there.
struct Needy {
    QString label;
    bool operator==(const Needy&) const = default;
};

}  // namespace

template <>
struct EnumInfo<SampleMode> {
    // The text form prints this string, not the C++ name of the enumeration, so TextForm expects
    // "DnsMode.fakeIp".
    static constexpr std::string_view typeName = "DnsMode";
    // Where an entry has a third string, that is the spelling in JSON and the second is the
    // printed name. With two strings, one name serves for both, as for normal.
    static constexpr EnumEntry<SampleMode> entries[] = {
        {SampleMode::normal, "normal"}, {SampleMode::fakeIp, "fakeIp", "fake-ip"}, {SampleMode::redirHost, "redirHost", "redir-host"}};
};

template <>
struct record::Schema<Inner> {
    static constexpr std::string_view name = "Inner";
    static const auto& fields() {
        static const auto f = std::tuple{field("enable", &Inner::enable), field("device", &Inner::device)};
        return f;
    }
};

template <>
struct record::Schema<Sample> {
    static constexpr std::string_view name = "Sample";
    static const auto& fields() {
        // The order here is the order of the keys in the JSON and of the members in the text. A
        // key() changes only the JSON side: port is read and written as "mixed-port" but printed
        // as "port".
        static const auto f = std::tuple{
            field("mode", &Sample::mode),
            field("names", &Sample::names),
            field("note", &Sample::note),
            field("id", &Sample::id),
            field("port", &Sample::port).key("mixed-port"),
            field("strictCount", &Sample::strictCount).strict(),
            field("lenientCount", &Sample::lenientCount).lenient(),
            field("flag", &Sample::flag),
            field("scale", &Sample::scale),
            field("tags", &Sample::tags),
            field("hosts", &Sample::hosts),
            field("inner", &Sample::inner).orDefault(),
            field("at", &Sample::at),
            field("span", &Sample::span),
            field("extra", &Sample::extra),
        };
        return f;
    }
};

template <>
struct record::Schema<Needy> {
    static constexpr std::string_view name = "Needy";
    static const auto& fields() {
        static const auto f = std::tuple{field("label", &Needy::label).required()};
        return f;
    }
};

namespace {

Sample readSample(const char* text) { return record::fromJson<Sample>(Json::parse(text)); }

TEST(Record, EmptyAndNullGiveDefaults) {
    EXPECT_EQ(readSample("{}"), Sample{});
    // A null member counts as an absent one, even for the nested record. Null in place of the
    // whole record is an error, and so is a missing required field, while unknown keys are
    // ignored.
    EXPECT_EQ(readSample(R"({"mode": null, "names": null, "mixed-port": null, "inner": null})"), Sample{});
    EXPECT_THROW(record::fromJson<Sample>(Json(nullptr)), RecordError);
    EXPECT_THROW(record::fromJson<Needy>(Json::object()), RecordError);
    EXPECT_EQ(record::fromJson<Needy>(Json::parse(R"({"label": "x", "unknown": 1})")).label, "x");
}

TEST(Record, ReadsValuesByTheFieldsRules) {
    struct Case {
        const char* json;
        bool ok;
        // Left empty in the cases that must throw; it is called only when ok is true, since
        // calling an empty std::function throws.
        std::function<bool(const Sample&)> check;
    };
    // A plain integer field drops the fraction, so 7891.9 gives 7891, but 3000000000 is refused
    // because it exceeds the largest 32-bit int, 2147483647. A strict field refuses even 5.0; a
    // lenient one takes "12" and 12.0 but not 12.5. The id 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so it shows that integers do not pass through one. For inner, the bad
    // enable also discards the good device.
    const std::vector<Case> cases = {
        {R"({"mixed-port": 7891.9})", true, [](const Sample& s) { return s.port == 7891; }},
        {R"({"mixed-port": "7891"})", false, {}},
        {R"({"mixed-port": 1e300})", false, {}},
        {R"({"mixed-port": 3000000000})", false, {}},
        {R"({"strictCount": 5.0})", false, {}},
        {R"({"strictCount": 5})", true, [](const Sample& s) { return s.strictCount == 5; }},
        {R"({"lenientCount": "12"})", true, [](const Sample& s) { return s.lenientCount == 12; }},
        {R"({"lenientCount": 12.0})", true, [](const Sample& s) { return s.lenientCount == 12; }},
        {R"({"lenientCount": 12.5})", false, {}},
        {R"({"lenientCount": "1x"})", false, {}},
        {R"({"flag": 0})", false, {}},
        {R"({"flag": true})", true, [](const Sample& s) { return s.flag; }},
        {R"({"scale": 2})", true, [](const Sample& s) { return s.scale == 2.0; }},
        {R"({"mode": "fake-ip"})", true, [](const Sample& s) { return s.mode == SampleMode::fakeIp; }},
        {R"({"mode": "fakeIp"})", false, {}},
        {R"({"names": "a"})", false, {}},
        {R"({"names": ["a", 1]})", false, {}},
        {R"({"id": 9007199254740993})", true, [](const Sample& s) { return s.id == 9007199254740993LL; }},
        {R"({"id": 18446744073709551615})", false, {}},
        {R"({"tags": ["a", "b", "a"]})", true, [](const Sample& s) { return s.tags.size() == 2; }},
        {R"({"hosts": ["a"]})", false, {}},
        {R"({"inner": {"enable": "yes", "device": "x"}})", true, [](const Sample& s) { return s.inner == Inner{}; }},
        {R"({"inner": {"device": "x"}})", true, [](const Sample& s) { return s.inner.device == "x" && s.inner.enable; }},
        {R"({"extra": {"b": [1, {"c": null}]}})", true, [](const Sample& s) { return s.extra.value["b"][0] == 1; }},
        {R"({"span": 1500.7})", true, [](const Sample& s) { return s.span == Micros{1500}; }},
    };
    for (const auto& c : cases) {
        // Names the JSON text of the case in any failure message below.
        SCOPED_TRACE(c.json);
        if (c.ok) {
            const Sample s = readSample(c.json);
            EXPECT_TRUE(c.check(s));
        } else {
            EXPECT_THROW(readSample(c.json), RecordError);
        }
    }
}

TEST(Record, ReadsIsoTimesInTheUsualForms) {
    // The text goes between the quotes unescaped, so it must not hold a quote or a backslash.
    const auto at = [](const char* text) { return readSample((std::string(R"({"at": ")") + text + "\"}").c_str()).at; };
    const WallTime utc{std::chrono::seconds{1741064767}};  // 2025-03-04T05:06:07Z
    EXPECT_EQ(at("2025-03-04T05:06:07Z"), utc);
    // 07:06:07 at two hours ahead of UTC is 05:06:07 UTC, the same moment.
    EXPECT_EQ(at("2025-03-04T07:06:07+02:00"), utc);
    // The fraction is read by its decimal places, not as a count: .5 is 500000 microseconds and
    // .089123 is 89123. Six digits use up the resolution, and a seventh is refused rather than
    // rounded.
    EXPECT_EQ(at("2025-03-04T05:06:07.5Z"), utc + Micros{500000});
    EXPECT_EQ(at("2025-03-04T05:06:07.089123Z"), utc + Micros{89123});
    EXPECT_EQ(at("2025-03-04 05:06:07"), utc);  // the tests run at UTC: local is UTC
    EXPECT_THROW(at("2025-03-04T05:06:07.1234567Z"), RecordError);
    EXPECT_THROW(at("yesterday"), RecordError);
    // Moments that an offset moves out of the four-digit years could not be written back.
    EXPECT_EQ(at("0001-01-01T01:00:00+01:00"), WallTime{std::chrono::seconds{-62135596800}});
    // An hour ahead of UTC, this midnight falls in the year before year 1. The next one, 23:00
    // plus five hours, falls in the year 10000.
    EXPECT_THROW(at("0001-01-01T00:00:00+01:00"), RecordError);
    EXPECT_THROW(at("9999-12-31T23:00:00-05:00"), RecordError);
}

TEST(Record, WritesInDeclarationOrderWithNullsAndReadsBack) {
    Sample s;
    s.mode = SampleMode::redirHost;
    s.names = {"a", "b"};
    s.id = 9007199254740993LL;
    s.tags = {"x", "y"};
    // Put in with b before a, so that sorted output would be noticed.
    s.hosts = {{"b", "1"}, {"a", "2"}};
    s.at = WallTime{std::chrono::seconds{1741064767}} + Micros{89000};
    s.extra = Json::parse(R"({"z": 1, "a": 2})");
    const Json j = record::toJson(s);
    std::vector<std::string> keys;
    // The keys are gathered by iteration because their order is what is being checked.
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "names", "note", "id", "mixed-port", "strictCount", "lenientCount",
                                              "flag", "scale", "tags", "hosts", "inner", "at", "span", "extra"}));
    EXPECT_EQ(j["mode"], "redir-host");
    EXPECT_TRUE(j["note"].is_null());
    // The 89000 microseconds are written as three digits, and no offset is written. Text without
    // an offset is read as local time, so the read back below depends on local time being the same
    // on both sides.
    EXPECT_EQ(j["at"], "2025-03-04T05:06:07.089");
    EXPECT_EQ(j.dump().find("9007199254740993") != std::string::npos, true);
    EXPECT_EQ(j["hosts"].dump(), R"({"b":"1","a":"2"})");
    EXPECT_EQ(record::fromJsonText<Sample>(j.dump()), s);
}

TEST(Record, ContentEqualityAndHashIgnoreInsertionOrderOfSetsMapsAndJson) {
    Sample a;
    a.tags = {"x", "y"};
    a.hosts = {{"a", "1"}, {"b", "2"}};
    a.extra = Json::parse(R"({"p": 1, "q": [1, 2]})");
    Sample b = a;
    b.tags = {"y", "x"};
    b.hosts = {{"b", "2"}, {"a", "1"}};
    // Here 2.0 stands against the 2 in a. The two compare equal, so the hashes must agree as well,
    // or equal records would be lost in a hashed container.
    b.extra = Json::parse(R"({"q": [1, 2.0], "p": 1})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Sample>{}(a), std::hash<Sample>{}(b));
    b.names = {"n"};
    EXPECT_NE(a, b);
    Sample c = a;
    // Keys of an object may change places, but the elements of a JSON array may not.
    c.extra = Json::parse(R"({"p": 1, "q": [2, 1]})");
    EXPECT_NE(a, c);
}

TEST(Record, TextForm) {
    Sample s;
    s.mode = SampleMode::fakeIp;
    s.names = {"a", "b"};
    // 3723.5 seconds: 3600 + 2 * 60 + 3.5, printed as 1:02:03.500000.
    s.span = Micros{3'723'500'000};
    s.at = WallTime{std::chrono::seconds{1741064767}} + Micros{89123};
    const QString text = record::textOf(s);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Sample(mode: DnsMode.fakeIp, names: [a, b], note: null, id: 0, port: 7890,")))
        << text.toStdString();
    // The whole-number scale keeps its ".0", strings stand without quotes, and an untouched
    // JsonValue prints as null.
    EXPECT_TRUE(text.contains(QStringLiteral("scale: 1.0, tags: {}, hosts: {}, inner: Inner(enable: true, device: tun0), "
                                             "at: 2025-03-04 05:06:07.089123, span: 1:02:03.500000, extra: null)")))
        << text.toStdString();
}

}  // namespace
