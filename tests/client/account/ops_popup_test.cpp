/*
 * Checks how operator popups are read from JSON and how often each may be shown. The parsing tests
 * start from one acceptable popup, change a field or two, and check acceptance, the link form, the
 * text limits or the text output. The gate tests write a ledger as raw preference text, build a
 * frequency gate over it, ask whether popups are due, record showings, and read the stored text
 * back. A new gate stands for a new run of the program, so what carries over between runs is what
 * the preferences hold. The manual clock and the fixed local zone decide which day a showing
 * belongs to.
 */
#include "account/ops_popup.h"

#include <gtest/gtest.h>

#include "json_edits.h"
#include "support/local_zone.h"
#include "support/qt_printers.h"
#include "support/temp_stores.h"

namespace ops_popup_test {

using namespace std::chrono_literals;

// An acceptable popup that the cases below alter. It has both an image and a title, and both a
// close control and a link, so removing one of a pair does not by itself get it rejected.
Json popupJson(qint64 id = 12) {
    return Json{{"id", id},
                {"version", "3"},
                {"closable", true},
                {"frequency", "daily"},
                {"image_url", "https://img.vemra.test/p.png"},
                {"link", "app://store"},
                {"title", "Spring sale"}};
}

using json_edits::with;
using json_edits::without;

// Id 1 is rejected for its http image and ids 2 to 8 are acceptable. The limit of five counts
// accepted popups, not list entries: the result is 2 to 6, where counting entries would have
// stopped at 5.
TEST(OpsPopupList, KeepsTheFirstFiveAcceptedAndSkipsTheRejected) {
    Json list = Json::array();
    list.push_back(with(popupJson(1), "image_url", "http://img.vemra.test/p.png"));
    for (qint64 id = 2; id <= 8; ++id) {
        list.push_back(popupJson(id));
    }
    const QList<OpsPopup> popups = OpsPopup::parseList(list);
    ASSERT_EQ(popups.size(), 5);
    EXPECT_EQ(popups.front().id, 2);
    EXPECT_EQ(popups.back().id, 6);

    // The two entry points take different shapes. parseList wants the bare array, while fromMobile
    // wants an object whose "popups" is an array; the wrong shape gives an empty list, not an
    // error.
    EXPECT_TRUE(OpsPopup::parseList(Json{{"popups", list}}).isEmpty());
    EXPECT_EQ(OpsPopup::fromMobile(Json{{"popups", list}}).size(), 5);
    EXPECT_TRUE(OpsPopup::fromMobile(list).isEmpty());
    EXPECT_TRUE(OpsPopup::fromMobile(Json{{"popups", popupJson()}}).isEmpty());
}

TEST(OpsPopupParse, AcceptsOnlyPopupsThatShowSomethingAndCanBeLeft) {
    const Json plain = popupJson();
    // Takes away all three ways to leave the popup at once; a button text of blanks counts as no
    // button. The three accepted cases built on it each give one way back.
    const Json stuck = with(with(with(plain, "closable", false), "link", ""), "button_text", "  ");
    // The required fields must be present and of the right type even where an empty text is
    // allowed: an empty "version" passes and a missing one does not. The id must be a JSON integer
    // above zero, so 12.0 is refused although its value is whole.
    const struct {
        const char* name;
        Json value;
        bool accepted;
    } cases[] = {
        {"complete", plain, true},
        {"http image", with(plain, "image_url", "http://img.vemra.test/p.png"), false},
        {"empty image with a title", with(plain, "image_url", ""), true},
        {"neither image nor title", with(with(plain, "image_url", ""), "title", " \t"), false},
        {"image without a title", without(plain, "title"), true},
        {"no way out", stuck, false},
        {"closable only", with(stuck, "closable", true), true},
        {"a link only", with(stuck, "link", "app://update"), true},
        {"a button only", with(stuck, "button_text", "OK"), true},
        {"id 0", with(plain, "id", 0), false},
        {"id negative", with(plain, "id", -4), false},
        {"id as a number with a fraction", with(plain, "id", 12.0), false},
        {"id as a text", with(plain, "id", "12"), false},
        {"weekly", with(plain, "frequency", "weekly"), false},
        {"every_launch", with(plain, "frequency", "every_launch"), true},
        {"closable as a text", with(plain, "closable", "true"), false},
        {"version missing", without(plain, "version"), false},
        {"version empty", with(plain, "version", ""), true},
        {"version as a number", with(plain, "version", 3), false},
        {"image missing", without(plain, "image_url"), false},
        {"link missing", without(plain, "link"), false},
        {"link invalid", with(plain, "link", "app://plan/0"), false},
        {"not a map", Json::array({plain}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpsPopup::parse(c.value).has_value(), c.accepted) << c.name;
    }
}

// A positive ratio is held between 0.25 and 4, so 10 becomes 4 and 0.1 becomes 0.25. Zero,
// negative and non-numeric ratios give 0, meaning no ratio, and do not reject the popup.
TEST(OpsPopupParse, ImageRatioIsClampedOrNone) {
    const struct {
        Json ratio;
        double expected;
    } cases[] = {
        {10, 4.0}, {0.1, 0.25}, {1.5, 1.5}, {-1, 0}, {0, 0}, {"2", 0}, {nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto popup = OpsPopup::parse(with(popupJson(), "image_ratio", c.ratio));
        ASSERT_TRUE(popup) << c.ratio.dump();
        EXPECT_EQ(popup->imageRatio, c.expected) << c.ratio.dump();
    }
    EXPECT_EQ(OpsPopup::parse(popupJson())->imageRatio, 0);
}

TEST(OpsPopupLink, ReadsTheKnownFormsAndRefusesTheRest) {
    // The prefix is 15 characters long, so this text has exactly 2049, one over the accepted
    // length; the next one, a character shorter, sits on the limit.
    const QString long2049 = QStringLiteral("https://x.test/") + QString(2049 - 15, u'a');
    const QString long2048 = long2049.chopped(1);
    // An empty text is a valid link with default fields, unlike a refused one, which gives no
    // value. A plan id has one to ten digits and no leading zero, and the whole text must match,
    // so a trailing newline is refused. Web links must be https, with a host and without user
    // information.
    const struct {
        Json value;
        std::optional<OpsPopupLink> expected;
    } cases[] = {
        {"", OpsPopupLink{}},
        {"app://store", OpsPopupLink{.kind = OpsPopupLinkKind::store}},
        {"app://update", OpsPopupLink{.kind = OpsPopupLinkKind::update}},
        {"app://plan/42", OpsPopupLink{.kind = OpsPopupLinkKind::plan, .planId = 42}},
        {"app://plan/1234567890", OpsPopupLink{.kind = OpsPopupLinkKind::plan, .planId = 1234567890}},
        {"app://plan/0", std::nullopt},
        {"app://plan/01", std::nullopt},
        {"app://plan/12345678901", std::nullopt},
        {"app://plan/42\n", std::nullopt},
        {"app://plan/", std::nullopt},
        {"app://Store", std::nullopt},
        {"https://x.test/a", OpsPopupLink{.kind = OpsPopupLinkKind::web, .webUrl = QStringLiteral("https://x.test/a")}},
        {"https://u@x.test/a", std::nullopt},
        {"https://u:p@x.test/a", std::nullopt},
        {"http://x.test/a", std::nullopt},
        {"https:///a", std::nullopt},
        {"https://x.test/a b", std::nullopt},
        {long2049.toStdString(), std::nullopt},
        {long2048.toStdString(), OpsPopupLink{.kind = OpsPopupLinkKind::web, .webUrl = long2048}},
        {42, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // Shortened so that a failure on the links of about 2048 characters stays readable.
        const std::string shown = c.value.dump().substr(0, 60);
        const auto link = OpsPopupLink::parse(c.value);
        EXPECT_EQ(link, c.expected) << shown;
        // An accepted link must turn back into the exact text it was read from.
        if (link) {
            EXPECT_EQ(link->text(), QString::fromStdString(c.value.get<std::string>())) << shown;
        }
        // The rest of the popup is acceptable, so the link alone decides here: a refused link
        // rejects the whole popup instead of being dropped.
        if (c.value.is_string() && !c.value.get<std::string>().empty()) {
            EXPECT_EQ(OpsPopup::parse(with(popupJson(), "link", c.value)).has_value(), c.expected.has_value()) << shown;
        }
    }
}

TEST(OpsPopupTexts, AreTrimmedAndCutAtTheirLimitInCodePoints) {
    // 130 code points, each emoji two UTF-16 units.
    QString title;
    for (int i = 0; i < 65; ++i) {
        title += QStringLiteral("a\U0001F600");
    }
    ASSERT_EQ(title.toUcs4().size(), 130);
    // The blanks are trimmed before the length is measured, and the ellipsis takes up one place of
    // the limit: a title may have 120 code points, so a longer one keeps 119 and the mark.
    const auto cut = OpsPopup::parse(with(popupJson(), "title", ("  " + title + "  ").toStdString()));
    ASSERT_TRUE(cut);
    // 119 code points are 59 pairs and an "a", 178 units.
    EXPECT_EQ(cut->title, title.left(178) + u'\u2026');
    // 180 units are 60 pairs, exactly 120 code points, so nothing is cut. A limit counted in
    // UTF-16 units would have shortened this title.
    const QString whole = title.left(180);
    ASSERT_EQ(whole.toUcs4().size(), 120);
    EXPECT_EQ(OpsPopup::parse(with(popupJson(), "title", whole.toStdString()))->title, whole);

    // The same rule with other limits: 4000 for the body and 40 for the button, so one character
    // too many keeps 3999 or 39 before the ellipsis.
    const QString body(4001, u'b');
    EXPECT_EQ(OpsPopup::parse(with(popupJson(), "body", body.toStdString()))->body, body.left(3999) + u'\u2026');
    EXPECT_EQ(OpsPopup::parse(with(popupJson(), "body", body.left(4000).toStdString()))->body, body.left(4000));
    const QString button(41, u'c');
    EXPECT_EQ(OpsPopup::parse(with(popupJson(), "button_text", button.toStdString()))->buttonText,
              button.left(39) + u'\u2026');
    EXPECT_EQ(OpsPopup::parse(with(popupJson(), "button_text", " Go "))->buttonText, QStringLiteral("Go"));
    // A text of the wrong type reads as empty and does not reject the popup, which still has its
    // image to show.
    EXPECT_EQ(OpsPopup::parse(with(popupJson(), "title", 7))->title, QString());
    EXPECT_EQ(OpsPopup::parse(with(popupJson(), "body", Json::array()))->body, QString());
}

TEST(OpsPopupTexts, TextFormAndLedgerKey) {
    const auto popup = OpsPopup::parse(popupJson());
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->toString(),
              QStringLiteral(R"(OpsPopup(id: 12, version: "3", frequency: daily, closable: true, link: "app://store", image: yes))"));
    // The key joins id and version, so a new version of the same popup has its own ledger entry
    // and is not held back by showings of the old one.
    EXPECT_EQ(popup->ledgerKey(), QStringLiteral("12@3"));
    // Acceptable without an image or a close control, because the title gives it something to show
    // and the plan link a way out.
    const auto other = OpsPopup::parse(
        with(with(with(with(popupJson(7), "image_url", ""), "closable", false), "frequency", "every_launch"), "link",
             "app://plan/9"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->toString(),
              QStringLiteral(
                  R"(OpsPopup(id: 7, version: "3", frequency: every_launch, closable: false, link: "app://plan/9", image: no))"));
}

// The gate over a real preferences file, on a manual clock at 2025-03-04 20:00 UTC, which is
// already 2025-03-05 in Shanghai, the local zone.
class OpsPopupGateTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the helpers below run only once
    // this has passed.
    void SetUp() override { ASSERT_FALSE(stores.prefs.open()); }

    // The frequency must be one that parse accepts, as the result is dereferenced without a check.
    static OpsPopup popup(qint64 id, const char* frequency) {
        return *OpsPopup::parse(with(popupJson(id), "frequency", frequency));
    }
    // Writes the text directly, not through the ledger store, so a test can plant entries that a
    // gate would not write itself.
    void store(const Json& ledger) { stores.prefs.setString(QLatin1String(KEY), QString::fromStdString(ledger.dump())); }
    Json stored() {
        const auto text = stores.prefs.getString(QLatin1String(KEY));
        return text ? Json::parse(text->toStdString()) : Json();
    }
    // A gate of a new run over the same preferences.
    std::unique_ptr<OpsPopupFrequencyGate> newRun() { return std::make_unique<OpsPopupFrequencyGate>(ledgerStore, clock); }

    static constexpr auto KEY = PrefsOpsPopupLedgerStore::KEY;
    // Declaration order matters from here on: the ledger store takes the preferences inside
    // stores, so it must be built after them and destroyed before them.
    LocalZone zone{"Asia/Shanghai"};
    TempStores stores;
    ManualClock clock{WallTime{std::chrono::seconds{1741118400}}};
    PrefsOpsPopupLedgerStore ledgerStore{stores.prefs};
};

TEST_F(OpsPopupGateTest, DecidesByFrequencyAgainstTheLocalDay) {
    EXPECT_EQ(opsPopupDay(clock.now()), QStringLiteral("2025-03-05"));
    // The local day is 2025-03-05. Any earlier showing rules out a "once" popup, only one of the
    // same day rules out a "daily" one, and "every_launch" ignores the ledger. Ids 5 and 6 have no
    // entry and are due.
    store(Json{{"1@3", "2025-03-04"}, {"2@3", "2025-03-04"}, {"3@3", "2025-03-05"}, {"4@3", "2025-03-05"}});
    auto gate = newRun();
    EXPECT_FALSE(gate->due(popup(1, "once")));
    EXPECT_TRUE(gate->due(popup(2, "daily")));
    EXPECT_FALSE(gate->due(popup(3, "daily")));
    EXPECT_TRUE(gate->due(popup(4, "every_launch")));
    EXPECT_TRUE(gate->due(popup(5, "once")));
    EXPECT_TRUE(gate->due(popup(6, "daily")));

    // Whatever the frequency, a popup shown in this run is not due again in it.
    for (const char* frequency : {"once", "daily", "every_launch"}) {
        // A fresh gate for each frequency, so that the refusal comes from its own record call and
        // not from what an earlier gate remembers of popup 20.
        auto run = newRun();
        const OpsPopup shown = popup(20, frequency);
        run->record(shown);
        EXPECT_FALSE(run->due(shown)) << frequency;
    }
    // The next run: an every-launch popup is due again, a daily one on the next local day.
    auto next = newRun();
    EXPECT_TRUE(next->due(popup(20, "every_launch")));
    EXPECT_FALSE(next->due(popup(20, "daily")));
    clock.advance(std::chrono::hours(19));  // 2025-03-05 23:00 local
    // The same gate answers differently after midnight, so the day is taken from the clock at each
    // question and not fixed when the gate is built.
    EXPECT_FALSE(next->due(popup(20, "daily")));
    clock.advance(std::chrono::hours(1));  // midnight, local
    EXPECT_TRUE(next->due(popup(20, "daily")));
    EXPECT_FALSE(next->due(popup(20, "once")));
}

TEST_F(OpsPopupGateTest, TheLedgerKeepsTheLatestShowingsInOrder) {
    store(Json{{"1@3", "2025-03-01"}, {"2@3", "2025-03-02"}});
    auto gate = newRun();
    // Recording a key again moves it to the end with the new date, instead of updating it in
    // place. That makes "2@3" the oldest entry.
    gate->record(popup(1, "daily"));
    EXPECT_EQ(stored().dump(), R"({"2@3":"2025-03-02","1@3":"2025-03-05"})");

    // Ids 100 to 162 add 63 keys to the two already there, one more than the 64 kept. "2@3" is
    // dropped and "1@3", moved back by its second showing, becomes the first.
    for (qint64 id = 100; id < 100 + 63; ++id) {
        gate->record(popup(id, "once"));
    }
    // 65 distinct keys: the oldest went.
    const Json ledger = stored();
    ASSERT_EQ(ledger.size(), 64u);
    EXPECT_FALSE(ledger.contains("2@3"));
    EXPECT_EQ(ledger.begin().key(), "1@3");
    EXPECT_EQ((--ledger.end()).key(), "162@3");
    EXPECT_EQ(gate->ledger().size(), 64u);
}

TEST_F(OpsPopupGateTest, AnUnreadableLedgerStartsEmpty) {
    // Entries whose value is not a text are dropped one by one and the others are kept: two of
    // four remain, and popup 2 counts as never shown.
    store(Json{{"1@3", "2025-03-05"}, {"2@3", 20250305}, {"3@3", nullptr}, {"4@3", "2025-03-05"}});
    auto gate = newRun();
    EXPECT_EQ(gate->ledger().size(), 2u);
    EXPECT_FALSE(gate->due(popup(1, "once")));
    EXPECT_TRUE(gate->due(popup(2, "once")));

    // Broken JSON, or JSON that is not an object, loses the whole ledger without an error.
    for (const QString& text : {QStringLiteral("{not json"), QStringLiteral("[1,2]"), QStringLiteral("\"x\"")}) {
        stores.prefs.setString(QLatin1String(KEY), text);
        EXPECT_TRUE(newRun()->ledger().empty()) << text.toStdString();
    }
    // A number under the key also reads as no ledger, and the next record replaces it with a
    // proper one.
    stores.prefs.setInt(QLatin1String(KEY), 5);
    auto lost = newRun();
    EXPECT_TRUE(lost->due(popup(1, "once")));
    lost->record(popup(1, "once"));
    EXPECT_EQ(stored().dump(), R"({"1@3":"2025-03-05"})");
}

}  // namespace ops_popup_test
