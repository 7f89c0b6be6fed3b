/*
 * Checks what happens to JSON that does not fit a record: some of it is replaced by defaults, the
 * rest is refused with RecordError. The record library learns the two structs through
 * specialisations of record::Schema and the enumeration through EnumInfo, and the calls to read,
 * write and print a record rest on those tables. Each field of Holder has its own rule, so one
 * call of fromJson<Holder> can show either the fallback or the refusal.
 */
#include "common/record.h"

#include <gtest/gtest.h>

namespace {

enum class Shape { square, circle };

struct Section {
    bool enable = false;
    QString device = QStringLiteral("dev");
    bool operator==(const Section&) const = default;
};

struct Holder {
    Section section;
    Shape shape = Shape::square;
    JsonValue payload;
    std::optional<JsonValue> maybe;
    bool operator==(const Holder&) const = default;
};

// A second vocabulary for Shape, as a configuration file might spell it.
constexpr EnumEntry<Shape> SHAPE_FILE_NAMES[] = {{Shape::square, "square", "sq"}, {Shape::circle, "circle", "ci"}};

}  // namespace

// An explicit specialisation cannot stand in the unnamed namespace, so that namespace is closed
// here and opened again for the tests.
template <>
struct EnumInfo<Shape> {
    static constexpr std::string_view typeName = "Shape";
    static constexpr EnumEntry<Shape> entries[] = {{Shape::square, "square"}, {Shape::circle, "circle"}};
};

template <>
struct record::Schema<Section> {
    static constexpr std::string_view name = "Section";
    static const auto& fields() {
        static const auto f = std::tuple{field("enable", &Section::enable), field("device", &Section::device)};
        return f;
    }
};

template <>
struct record::Schema<Holder> {
    static constexpr std::string_view name = "Holder";
    static const auto& fields() {
        // The tuple is built once, on the first call, and stays alive, so the returned reference
        // remains valid.
        static const auto f = std::tuple{
            field("section", &Holder::section).orDefaultWithinKind(),
            field("shape", &Holder::shape).storedAs(SHAPE_FILE_NAMES),
            field("payload", &Holder::payload),
            field("maybe", &Holder::maybe),
        };
        return f;
    }
};

namespace {

TEST(RecordForgiving, SectionFallsBackAsAWholeButMustStayAnObject) {
    const auto read = [](const char* text) { return record::fromJson<Holder>(Json::parse(text)); };
    // One bad field drops the whole section, not only that field.
    EXPECT_EQ(read(R"({"section": {"enable": true, "device": 5}})").section, Section{});
    // A missing key is not a bad value: device keeps its initialiser "dev" and enable is still
    // read.
    EXPECT_EQ(read(R"({"section": {"enable": true}})").section, (Section{true, QStringLiteral("dev")}));
    EXPECT_THROW(read(R"({"section": "x"})"), RecordError);
    EXPECT_THROW(read(R"({"section": [1]})"), RecordError);
}

TEST(RecordForgiving, SafeFromJsonGivesTheDefaultForAnythingUnreadable) {
    // Unlike fromJson, no input here throws: null, a string and an object with a wrongly typed
    // member all end as Section{}.
    EXPECT_EQ(record::safeFromJson<Section>(Json(nullptr)), Section{});
    EXPECT_EQ(record::safeFromJson<Section>(Json("x")), Section{});
    EXPECT_EQ(record::safeFromJson<Section>(Json::parse(R"({"enable": 1})")), Section{});
    EXPECT_TRUE(record::safeFromJson<Section>(Json::parse(R"({"enable": true})")).enable);
}

TEST(RecordForgiving, EnumerationUnderASecondVocabulary) {
    const auto read = [](const char* text) { return record::fromJson<Holder>(Json::parse(text)); };
    EXPECT_EQ(read(R"({"shape": "ci"})").shape, Shape::circle);
    EXPECT_THROW(read(R"({"shape": "circle"})"), RecordError);  // the wire name is not this vocabulary
    EXPECT_THROW(read(R"({"shape": 1})"), RecordError);
    Holder h;
    h.shape = Shape::circle;
    // Writing uses the field's own vocabulary, so circle becomes "ci", while the text form names
    // the enumerator.
    EXPECT_EQ(record::toJson(h)["shape"], "ci");
    EXPECT_TRUE(record::textOf(h).contains(QStringLiteral("shape: Shape.circle")));
}

TEST(RecordForgiving, ReadingAnRvalueMovesFreeValuesAndReadsTheSame) {
    const Json source = Json::parse(R"({"payload": {"big": [1, 2, 3]}, "maybe": "m", "shape": "sq"})");
    // The second read may empty its argument, so it gets a copy and source stays whole for the
    // first.
    Json moved = source;
    const Holder fromCopy = record::fromJson<Holder>(source);
    const Holder fromMove = record::fromJson<Holder>(std::move(moved));
    EXPECT_EQ(fromCopy, fromMove);
    EXPECT_EQ(fromMove.payload.value["big"].size(), 3u);
    ASSERT_TRUE(fromMove.maybe);
    EXPECT_EQ(fromMove.maybe->value, "m");
}

TEST(RecordForgiving, JsonKinds) {
    EXPECT_TRUE(record::hasJsonKind<Section>(Json::object()));
    EXPECT_FALSE(record::hasJsonKind<Section>(Json::array()));
    EXPECT_TRUE(record::hasJsonKind<std::vector<QString>>(Json::array()));
    EXPECT_TRUE((record::hasJsonKind<OrderedMap<QString, QString>>(Json::object())));
    // Only the JSON type counts, not whether the value can be read: "bogus" is a string, which is
    // enough for an enumeration, and 1.5 is a number, which is enough for qint64.
    EXPECT_TRUE(record::hasJsonKind<Shape>(Json("bogus")));
    EXPECT_FALSE(record::hasJsonKind<Shape>(Json(1)));
    EXPECT_TRUE(record::hasJsonKind<std::optional<qint64>>(Json(nullptr)));
    EXPECT_TRUE(record::hasJsonKind<qint64>(Json(1.5)));
    EXPECT_FALSE(record::hasJsonKind<bool>(Json(0)));
    EXPECT_TRUE(record::hasJsonKind<JsonValue>(Json(true)));
}

}  // namespace
