/*
 * Runs the jobs that write a value as YAML, write log entries as lines of text, and turn an
 * old-layout configuration map into present settings, profiles, scripts, rules and links. The YAML
 * test parses the text again and compares values, so exact spelling is pinned in just a few cases.
 * The conversion tests place files in a source folder and look for them in a target folder under
 * new numeric names, which a counter in the fixture makes predictable.
 */
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/encode_tasks.h"
#include "storage/old_to_now_task.h"
#include "support/fixtures.h"
#include "support/harness.h"
#include "common/yaml/yaml_json.h"

namespace {

// A file that cannot be opened reads as empty, so a comparison proves that the file exists only
// when the expected content is not empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted because the directory iterator promises no order; folders and hidden files are not
// listed.
std::vector<QString> filesUnder(const QString& folder) {
    std::vector<QString> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.push_back(QDir(folder).relativeFilePath(it.next()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Several keys would change meaning if written bare: "true" is a boolean in YAML, "1.5" a number,
// "a: b" a nested pair, and a leading asterisk marks an alias. Texts with and without a last break
// are both covered, because a block scalar has to record that difference.
TEST(EncodeYamlTask, EveryValueReadsBackAsItself) {
    const std::vector<Json> values{
        Json::object(),
        Json{{"mixed-port", 7890}, {"ipv6", false}, {"name", "plain"}, {"empty", ""}, {"none", nullptr}},
        Json{{"hosts", {{"*.example.com", "10.0.0.1"}, {"true", "t"}, {"1.5", "n"}, {"a: b", "c"}, {"", "e"}}}},
        Json{{"script", "function main(c) {\n  return c;\n}\n"}, {"tail", "no\nfinal break"}},
        Json{{"quote", "say \"hi\" \\ there"}, {"lists", {Json::array(), Json::object(), {1, 2.5, "x"}}}},
        Json{{"nested", Json::array({Json{{"a", Json{{"b", Json::array({"c", "d"})}}}}})}},
    };
    for (const auto& value : values) {
        auto text = runTask(encodeYamlTask(value));
        ASSERT_TRUE(text);
        ASSERT_FALSE(text->empty());
        EXPECT_EQ(text->back(), '\n');
        EXPECT_EQ(yaml_json::fromYamlText(*text), value) << *text;
    }
    EXPECT_EQ(*runTask(encodeYamlTask(Json::object())), "{}\n");
    // "x\ny\n" ends with one break, which a plain block scalar keeps; "x\ny" has none, so its
    // header needs the strip mark or reading would add one.
    const auto blocks = *runTask(encodeYamlTask(Json{{"a", "x\ny\n"}, {"b", "x\ny"}}));
    EXPECT_NE(blocks.find("a: |\n"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("b: |-\n"), std::string::npos) << blocks;
    EXPECT_NE(runTask(encodeYamlTask(Json{{"*.example.com", "1"}}))->find("\"*.example.com\": "), std::string::npos);
}

TEST(EncodeLogsTask, OneLinePerEntryWithoutATrailingBreak) {
    const std::vector<Log> logs{{LogLevel::info, QStringLiteral("p"), QStringLiteral("t")},
                                {LogLevel::warning, QStringLiteral("core, restarted"), QStringLiteral("2025-03-04 05:06:07")}};
    EXPECT_EQ(*runTask(encodeLogsTask(logs)),
              QStringLiteral("Log(logLevel: LogLevel.info, payload: p, dateTime: t)\n"
                             "Log(logLevel: LogLevel.warning, payload: core, restarted, dateTime: 2025-03-04 05:06:07)"));
    EXPECT_EQ(*runTask(encodeLogsTask({})), QString());
}

class OldToNowTest : public ::testing::Test {
protected:
    // Each id requested advances the fixture's counter, so several inputs in one test continue the
    // same series. The callback holds the fixture, so the input must not outlive it.
    OldToNowInput input(Json map) {
        return OldToNowInput{std::move(map), source.path(), target.path(), NOW, [this] { return nextId++; }};
    }
    // The folders are made first because opening a file for writing does not create them. A failed
    // assertion leaves just this helper, not the calling test.
    void writeSource(const QString& relative, const QByteArray& bytes) {
        const QString path = QDir(source.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static inline const WallTime NOW{std::chrono::seconds{1735689600}};
    QTemporaryDir source;
    QTemporaryDir target;
    // Doubles near this value lie 1024 apart, so the consecutive ids of one conversion would
    // collapse into 7000000000000000000 if they passed through a double.
    qint64 nextId = 7000000000000000001;  // beyond 2^53: must stay exact
};

TEST_F(OldToNowTest, FixtureConvertsWithNewIdentifiersAndLinks) {
    writeSource(QStringLiteral("profiles/p-one.yaml"), "proxies: []\n");
    auto converted = runTask(oldToNowTask(input(Json::parse(readFixture("old_layout_config.json")))));
    ASSERT_TRUE(converted);
    const Json& map = converted->configMap->value;

    EXPECT_EQ(map["davProps"], map["dav"]);
    EXPECT_EQ(map["appSettingProps"]["restoreStrategy"], "override");
    EXPECT_EQ(map["proxiesStyleProps"], (Json{{"type", "list"}, {"sortType", "delay"}}));
    EXPECT_EQ(map["accessControl"]["enable"], true);
    EXPECT_EQ(map["vpnProps"]["accessControl"], map["accessControl"]);
    EXPECT_EQ(map["vpnProps"]["accessControlProps"], map["accessControl"]);

    // Identifiers by first appearance: scripts, global rules, then each profile and its rules.
    const qint64 script = 7000000000000000001, global = script + 1, one = script + 2, added = script + 3, two = script + 4;
    ASSERT_EQ(converted->scripts.size(), 1u) << "a script without content is dropped";
    EXPECT_EQ(converted->scripts[0], (Script{script, QStringLiteral("Keep"), NOW}));
    EXPECT_EQ(readFile(QDir(target.path()).filePath(QStringLiteral("scripts/%1.js").arg(script))),
              "function main(config) { return config; }");

    // A profile takes its number before its rules do, so the added rule's id falls between `one`
    // and `two`.
    EXPECT_EQ(converted->rules, (std::vector<Rule>{{global, QStringLiteral("DOMAIN,global.example,DIRECT"), std::nullopt},
                                                    {added, QStringLiteral("DOMAIN-KEYWORD,foo,MATCH"), std::nullopt}}));
    // A link without a profile makes a rule global. Disabling that rule for a profile adds a
    // second link to the same id, while the rule itself is stored once.
    EXPECT_EQ(converted->links, (std::vector<ProfileRuleLink>{{std::nullopt, global, std::nullopt, std::nullopt},
                                                              {one, added, RuleScene::added, std::nullopt},
                                                              {one, global, RuleScene::disabled, std::nullopt}}))
        << "a disabled id never met is skipped";

    ASSERT_EQ(converted->profiles.size(), 2u) << "a profile without an id is skipped";
    EXPECT_EQ(converted->profiles[0].id, one);
    EXPECT_EQ(converted->profiles[0].scriptId, script);
    EXPECT_EQ(converted->profiles[0].overwriteType, OverwriteType::standard);
    EXPECT_EQ(converted->profiles[1].id, two);
    EXPECT_EQ(converted->profiles[1].scriptId, std::nullopt) << "its script had no content";
    EXPECT_EQ(converted->profiles[1].overwriteType, OverwriteType::script);
    EXPECT_EQ(map["currentProfileId"], two);

    // The missing file of the second profile is not made up anywhere.
    EXPECT_EQ(filesUnder(target.path()), (std::vector<QString>{QStringLiteral("profiles/%1.yaml").arg(one),
                                                               QStringLiteral("scripts/%1.js").arg(script)}));
    EXPECT_EQ(readFile(QDir(target.path()).filePath(QStringLiteral("profiles/%1.yaml").arg(one))), "proxies: []\n");
}

// Missing sections are tolerated, while sections of the wrong shape make the whole conversion
// throw.
TEST_F(OldToNowTest, SparseMapsAndBadShapes) {
    const auto bare = oldToNow(input(Json{{"scriptProps", {{"scripts", {{{"id", "s"}, {"label", "L"}, {"content", "x"}}}}}}}));
    EXPECT_EQ(bare.configMap->value["appSettingProps"], (Json{{"restoreStrategy", nullptr}}));
    EXPECT_EQ(bare.configMap->value["currentProfileId"], nullptr);
    EXPECT_EQ(bare.scripts.size(), 1u) << "scripts of \"scriptProps\" when \"scripts\" is absent";

    EXPECT_ANY_THROW(runTask(oldToNowTask(input(Json{{"rules", {{{"id", 5}, {"value", "DOMAIN,a,DIRECT"}}}}}))))
        << "a rule id that is not a text";
    EXPECT_ANY_THROW(runTask(oldToNowTask(input(Json{{"profiles", {{{"id", "p"}, {"label", 3}}}}}))))
        << "a profile that does not read";
    EXPECT_ANY_THROW(runTask(oldToNowTask(input(Json::array()))));
}

TEST_F(OldToNowTest, OldIdentifiersNameNoFileOutsideTheSourceFolder) {
    // The file "../x" would reach from the profiles folder.
    writeSource(QStringLiteral("x.yaml"), "outside the profiles folder");
    // Such an id costs the profile its file but not its row. The target folder is shared by all
    // six rounds, so a file copied in one would also show in the later ones.
    for (const char* id : {"../x", "../../x", "..", ".", "", "a\\b"}) {
        const auto converted = oldToNow(input(Json{{"profiles", {{{"id", id}, {"autoUpdateDuration", 1}}}}}));
        EXPECT_EQ(converted.profiles.size(), 1u) << id;
        EXPECT_EQ(filesUnder(target.path()), std::vector<QString>{}) << id;
    }
}
