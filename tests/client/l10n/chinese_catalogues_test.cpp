// The Simplified and Traditional Chinese catalogues as compiled in: their exact texts that carry
// a trap, whole-file properties that catch untranslated or misplaced text, their loading, and
// the texts drawn on xcb.

#include <QtCore/QSet>
#include <QtGui/QFontDatabase>
#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "catalogue_files.h"
#include "l10n/app_localizations.h"
#include "l10n/l10n_qml.h"
#include "l10n/locale_scope.h"
#include "platform/fake/fake_system_locales.h"
#include "support/xcb_child.h"

namespace {

// Each name serves both as the locale to load and as the suffix of the catalogue file that
// catalogue_files::compiled() reads.
const QString chineseNames[] = {QStringLiteral("zh_CN"), QStringLiteral("zh_TW")};

// A plain text, or the form of a function (its "other" form when it has plural forms).
QString chineseEntryText(const MessageEntry& entry) {
    // An entry with plural forms but no "other" form gives an empty string here, which the
    // emptiness check in EveryPlainTextIsTranslated then reports.
    return entry.plural.isEmpty() ? entry.text : entry.plural.value(QStringLiteral("other"));
}

// Every call makes a new object, so a text seen under one locale cannot be left over from the
// locale loaded before it.
std::unique_ptr<AppLocalizations> chineseTexts(const QString& locale) {
    auto texts = std::make_unique<AppLocalizations>();
    texts->load(locale);
    return texts;
}

// What each locale shows for a call; a null Traditional text means the same text as Simplified.
struct ChineseCall {
    // Only labels a failure, with the argument where one key is called with several counts.
    const char* name;
    std::function<QString(AppLocalizations&)> call;
    const char* simplified;
    const char* traditional;
};

// Runs one table of calls against both locales, so a row shows at a glance where the two
// catalogues differ and where they agree.
TEST(ChineseCatalogues, CallsGiveTheirTextsUnderEachLocale) {
    using T = AppLocalizations;
    // Arguments must come through unchanged: "details" is given the Simplified word 节点 and keeps
    // it in the Traditional result, 节点詳情. Only the catalogue's own part of a text changes with the
    // locale.
    const ChineseCall calls[] = {
        {"fetchOrdersFailed", [](T& t) { return t.fetchOrdersFailed(); }, "获取订单失败: ", "獲取訂單失敗: "},
        {"urlTip", [](T& t) { return t.urlTip(); }, "必须为URL", "必須為URL"},
        {"networkErrorWith", [](T& t) { return t.networkErrorWith(QStringLiteral("x")); }, "网络错误: x", "網路錯誤: x"},
        {"acctCheckinGranted", [](T& t) { return t.acctCheckinGranted(QStringLiteral("1 GB")); }, "签到成功，1 GB 已到账",
         "簽到成功，1 GB 已到帳"},
        {"otherVpnDetected", [](T& t) { return t.otherVpnDetected(QStringLiteral("X")); },
         "检测到其它 VPN(X)正在运行,可能与增强模式冲突导致无法上网,建议先关闭它。",
         "偵測到其它 VPN(X)正在執行,可能與增強模式衝突導致無法上網,建議先關閉它。"},
        {"details", [](T& t) { return t.details(QStringLiteral("节点")); }, "节点详情", "节点詳情"},
        {"trafficUpdatedAt", [](T& t) { return t.trafficUpdatedAt(QStringLiteral("t")); }, "数据截至 t", "資料截至 t"},
        {"quotaAwardMonthlyUsed", [](T& t) { return t.quotaAwardMonthlyUsed(QStringLiteral("x")); },
         "每月 1\u00a0次，本期已使用。下次恢复 x", "每月 1\u00a0次，本期已使用。下次恢復 x"},
        {"shareMsgTemplate", [](T& t) { return t.shareMsgTemplate(QStringLiteral("L")); },
         "我在用 Vemra VPN，稳定又快，推荐你也试试 👉 L", "我在用 Vemra VPN，穩定又快，推薦你也試試 👉 L"},
        // Counts: 1 takes the template of every other count.
        {"guestVipTransferGuestDays(1)", [](T& t) { return t.guestVipTransferGuestDays(1); }, "访客会员剩 1 天",
         "訪客會員剩 1 天"},
        {"guestVipTransferGuestDays(0)", [](T& t) { return t.guestVipTransferGuestDays(0); }, "访客会员剩 0 天",
         "訪客會員剩 0 天"},
        {"hoursAgo(1)", [](T& t) { return t.hoursAgo(1); }, "1 小时前", "1 小時前"},
        {"minutesAgo(1)", [](T& t) { return t.minutesAgo(1); }, "1 分钟前", "1 分鐘前"},
        // The templates both files share.
        {"updateAvailableBody", [](T& t) { return t.updateAvailableBody(QStringLiteral("2.1.0")); }, "新版本 2.1.0 可用。", nullptr},
        {"daysAgo(1)", [](T& t) { return t.daysAgo(1); }, "1 天前", nullptr},
        {"yearsAgo(3)", [](T& t) { return t.yearsAgo(3); }, "3 年前", nullptr},
        {"paymentMethodN", [](T& t) { return t.paymentMethodN(1234); }, "支付方式 1234", nullptr},
        {"planTraffic", [](T& t) { return t.planTraffic(QStringLiteral("5 GB")); }, "流量: 5 GB", nullptr},
        {"guestVipUntil", [](T& t) { return t.guestVipUntil(QStringLiteral("2025-03-04")); }, "2025-03-04 到期", nullptr},
        {"passwordResetResendIn", [](T& t) { return t.passwordResetResendIn(30); }, "30 秒", nullptr},
        {"quotaProtectionText", [](T& t) { return t.quotaProtectionText(QStringLiteral("a"), QStringLiteral("b")); }, "ab",
         nullptr},
        // No catalogue has these two codes: a run-time lookup shows the code.
        {"lookup zh_TW", [](T& t) { return t.lookup(QStringLiteral("zh_TW")); }, "zh_TW", nullptr},
        {"lookup fa", [](T& t) { return t.lookup(QStringLiteral("fa")); }, "fa", nullptr},
    };
    for (const QString& locale : chineseNames) {
        const auto texts = chineseTexts(locale);
        const bool traditional = locale == u"zh_TW";
        for (const ChineseCall& c : calls) {
            // A null Traditional text falls back to the Simplified one, so "daysAgo(1)" expects "1
            // 天前" under both locales. A row whose texts differ must fill both columns, or zh_TW is
            // held to the Simplified text.
            const char* expected = traditional && c.traditional ? c.traditional : c.simplified;
            // The expected texts are UTF-8 bytes. Read as Latin-1, each Chinese character would
            // turn into several wrong ones.
            EXPECT_EQ(c.call(*texts), QString::fromUtf8(expected)) << locale.toStdString() << " " << c.name;
        }
    }
}

// Plain texts whose form differs from English: no leading space or "/", names, the product name.
TEST(ChineseCatalogues, SpecialPlainTextsAndNames) {
    struct Case {
        const char* key;
        const char* simplified;
        const char* traditional;
    };
    // The last rows use language codes as message keys: "zh_CN" has an entry that names the
    // language, whereas "zh_TW" has none and is covered by the lookup rows of the test above.
    const Case cases[] = {
        {"ago", "前", "前"},
        {"daysN", "天", "天"},
        {"daysUnit", "天", "天"},
        {"diagIpsCount", "个 IP", "個 IP"},
        {"entries", "个条目", "個條目"},
        {"perMonthShort", "月", "月"},
        {"perTwoYearShort", "两年", "兩年"},
        {"quotaCycleDaily", "每天 500\u00a0MB", "每天 500\u00a0MB"},
        {"rescueOk", "恢复成功！已更新可用入口。\n现在请退出重新登录。", "恢復成功！已更新可用入口。\n現在請退出重新登入。"},
        {"en", "英语", "英語"},
        {"ja", "日语", "日語"},
        {"ru", "俄语", "俄語"},
        {"zh_CN", "中文简体", "中文簡體"},
        {"appBrand", "Vemra VPN", "Vemra VPN"},
        {"scanToDownload", "扫码下载 Vemra VPN", "掃碼下載 Vemra VPN"},
    };
    for (const QString& locale : chineseNames) {
        const auto texts = chineseTexts(locale);
        const bool traditional = locale == u"zh_TW";
        for (const Case& c : cases) {
            EXPECT_EQ(texts->textForKey(QString::fromLatin1(c.key)), QString::fromUtf8(traditional ? c.traditional : c.simplified))
                << locale.toStdString() << " " << c.key;
        }
        // Together the two checks ask for exactly one space at the end: the first fails on none,
        // the second on two or more.
        EXPECT_TRUE(texts->profileHasUpdate().endsWith(u' ')) << locale.toStdString();
        EXPECT_FALSE(texts->profileHasUpdate().endsWith(QStringLiteral("  "))) << locale.toStdString();
        // Two sentences on two lines, each ending in its own full stop.
        for (const QString& text : {texts->rescueOk(), texts->rescueBad(), texts->rescueAutoOk()}) {
            // Splitting at the line feed gives two parts only when the text holds exactly one. The
            // assertion leaves the test at once, as the line checks mean nothing for another
            // shape.
            const QStringList lines = text.split(u'\n');
            ASSERT_EQ(lines.size(), 2) << text.toStdString();
            for (const QString& line : lines) {
                // Comparing with the trimmed line rejects white space at either end of a line,
                // such as a blank left beside the line feed.
                EXPECT_TRUE(line.endsWith(u'。') && line.trimmed() == line) << line.toStdString();
            }
        }
    }
}

// A number followed by GB, MB, 次 or 月 is joined to it by U+00A0; every other space is U+0020,
// and U+00A0 occurs in no other text.
TEST(ChineseCatalogues, NoBreakSpacesJoinOnlyNumbersToUnits) {
    // The set has two uses: it picks the entries whose spaces are checked one by one, and it is
    // the exact list of entries that may hold U+00A0. A new text with a no-break space has to be
    // added here.
    const QSet<QString> quotaKeys{QStringLiteral("quotaCycleDaily"),
                                  QStringLiteral("quotaCycleMonthly"),
                                  QStringLiteral("quotaProtectionRule"),
                                  QStringLiteral("quotaProtectionRuleTen"),
                                  QStringLiteral("quotaProtectionTenOctoberOnly"),
                                  QStringLiteral("quotaAwardMonthlyUsed")};
    // No unit is the beginning of another, so at most one can match at a given place.
    const QStringList units{QStringLiteral("GB"), QStringLiteral("MB"), QStringLiteral("次"), QStringLiteral("月")};
    for (const QString& name : chineseNames) {
        const auto catalogue = catalogue_files::compiled(name);
        ASSERT_NE(catalogue, nullptr) << name.toStdString();
        QSet<QString> withNoBreak;
        for (const MessageEntry& entry : catalogue->entries()) {
            const QString text = chineseEntryText(entry);
            // This runs before the quota filter below, so a no-break space in an unrelated entry
            // is still recorded and shows up in the comparison after the loop.
            if (text.contains(QChar(0x00A0))) {
                withNoBreak.insert(entry.key);
            }
            if (!quotaKeys.contains(entry.key)) {
                continue;
            }
            int joined = 0;
            // The bounds leave out the first and last character, so i - 1 and i + 1 are always
            // valid. A text shorter than three characters is not entered at all.
            for (qsizetype i = 1; i + 1 < text.size(); ++i) {
                if (text[i] != u' ' && text[i] != QChar(0x00A0)) {
                    continue;
                }
                const bool betweenNumberAndUnit =
                    text[i - 1].isDigit() && std::any_of(units.cbegin(), units.cend(), [&](const QString& unit) {
                        return text.mid(i + 1).startsWith(unit);
                    });
                joined += betweenNumberAndUnit ? 1 : 0;
                // The equality works both ways: it fails on an ordinary space between number and
                // unit, and on a no-break space anywhere else.
                EXPECT_EQ(text[i] == QChar(0x00A0), betweenNumberAndUnit)
                    << name.toStdString() << " " << entry.key.toStdString() << " at " << i;
            }
            // Without this, a quota text that had lost all its number and unit pairs would pass,
            // since the loop would have nothing to compare.
            EXPECT_GT(joined, 0) << name.toStdString() << " " << entry.key.toStdString();
        }
        // Comparing whole sets finds an entry that lacks its no-break space as well as one that
        // should have none, and the sorted lines make the difference readable.
        EXPECT_EQ(catalogue_files::keyList(withNoBreak), catalogue_files::keyList(quotaKeys)) << name.toStdString();

        // Exactly these spaces are no-break ones in two texts with many spaces.
        const auto noBreakRuns = [&](const char* key) {
            // Collects, in text order, the number and unit around each no-break space. It reads
            // the entry's own text and not its plural forms, so it suits only entries without
            // plurals.
            const QString text = catalogue->find(QString::fromLatin1(key))->text;
            QStringList runs;
            // indexOf() gives -1 once no further no-break space follows, which ends the loop.
            for (qsizetype i = text.indexOf(QChar(0x00A0)); i >= 0; i = text.indexOf(QChar(0x00A0), i + 1)) {
                qsizetype start = i;
                while (start > 0 && text[start - 1].isDigit()) {
                    --start;
                }
                for (const QString& unit : units) {
                    if (text.mid(i + 1).startsWith(unit)) {
                        runs << text.mid(start, i - start) + u' ' + unit;
                    }
                }
            }
            return runs;
        };
        // The lists are compared in order and length, so a pair that is missing, added or moved
        // within the text fails.
        EXPECT_EQ(noBreakRuns("quotaProtectionRule"),
                  (QStringList{QStringLiteral("5 GB"), QStringLiteral("1 次"), QStringLiteral("1 GB"), QStringLiteral("300 MB")}));
        EXPECT_EQ(noBreakRuns("quotaProtectionTenOctoberOnly"),
                  (QStringList{QStringLiteral("10 GB"), QStringLiteral("11 月"), QStringLiteral("5 GB")}));
    }
}

// Every plain text is translated, in the file's own script and, for Traditional Chinese, in its
// own vocabulary rather than a character conversion of the Simplified words.
TEST(ChineseCatalogues, EveryPlainTextIsTranslated) {
    const auto english = catalogue_files::compiled(QStringLiteral("en"));
    // These keys must match the English text exactly as listed: a further entry equal to English
    // fails the comparison below, and so does translating one of these without removing it here.
    const QSet<QString> sameAsEnglish{QStringLiteral("vipBadge"), QStringLiteral("appBrand"), QStringLiteral("fallback"),
                                      QStringLiteral("providerCloudflare"), QStringLiteral("url")};
    // Characters that only one of the two scripts writes.
    const QString simplifiedOnly = QStringLiteral("们这网设说会为时个发对来进应请点开关问题无连线节数据账号录态认证删选择击载显隐转换级简语务启动试验钱余额订单费续过间测检链运组门页报传输两栏绝还让帮么样当经从");
    // A character belongs in these strings only if the other script never uses it. 后, for example,
    // is the Simplified form of 後 but also a Traditional character of its own, so listing it could
    // reject correct text.
    const QString traditionalOnly = QStringLiteral("們這網設說會為時個發對來進應請點開關問題無連線節數據帳號錄態認證刪選擇擊載顯隱轉換級簡語務啟動試驗錢餘額訂單費續過間測檢鏈運組門頁報傳輸兩欄絕還讓幫麼樣當經從");
    // Each word has to occur somewhere in the Traditional file, not in every entry.
    const QStringList taiwanWords{QStringLiteral("網路"), QStringLiteral("偵測"), QStringLiteral("執行"), QStringLiteral("帳號"),
                                  QStringLiteral("資料"), QStringLiteral("登入"), QStringLiteral("檔案")};
    // These words are written in Traditional characters, so the script check cannot notice them.
    // 網絡 is a plain character conversion of 网络, where the catalogue is expected to say 網路.
    const QStringList mainlandWordsInTraditional{QStringLiteral("網絡"), QStringLiteral("檢測"), QStringLiteral("運行"),
                                                 QStringLiteral("賬號"), QStringLiteral("數據"), QStringLiteral("登錄")};
    for (const QString& name : chineseNames) {
        const bool traditional = name == u"zh_TW";
        const auto catalogue = catalogue_files::compiled(name);
        ASSERT_NE(catalogue, nullptr) << name.toStdString();
        QSet<QString> equalToEnglish;
        QString whole;
        for (const MessageEntry& entry : catalogue->entries()) {
            const QString text = chineseEntryText(entry);
            const std::string where = name.toStdString() + " " + entry.key.toStdString();
            EXPECT_FALSE(text.trimmed().isEmpty()) << where;
            // The line feed keeps a listed word from appearing by accident across the end of one
            // text and the start of the next.
            whole += text + u'\n';
            // Templates and plural entries have by now been checked for emptiness and added to
            // whole, so the word lists cover them. The checks from here on apply to plain texts
            // only.
            if (entry.kind != MessageEntry::Kind::text) {
                continue;
            }
            EXPECT_FALSE(text.contains(u'{')) << where;
            if (text == english->find(entry.key)->text) {
                equalToEnglish.insert(entry.key);
            }
            // Picks the characters of the other script: the Traditional file is searched for
            // Simplified ones and the Simplified file for Traditional ones.
            for (const QChar c : traditional ? simplifiedOnly : traditionalOnly) {
                EXPECT_FALSE(text.contains(c)) << where << " has " << QString(c).toStdString();
            }
        }
        EXPECT_EQ(catalogue_files::keyList(equalToEnglish), catalogue_files::keyList(sameAsEnglish)) << name.toStdString();
        if (traditional) {
            for (const QString& word : taiwanWords) {
                EXPECT_TRUE(whole.contains(word)) << word.toStdString();
            }
            for (const QString& word : mainlandWordsInTraditional) {
                EXPECT_FALSE(whole.contains(word)) << word.toStdString();
            }
        }
    }
}

// Covers three ways to a catalogue: an explicit locale, the system's language list, and the
// language setting. The last part also counts how many catalogues are built.
TEST(ChineseCatalogues, LocalesLoadTheirCatalogueOnce) {
    const QString simplified = QStringLiteral("网络错误: x");
    const QString traditional = QStringLiteral("網路錯誤: x");
    {
        AppLocalizations texts;
        texts.load(LocaleId{QStringLiteral("zh"), {}, QStringLiteral("CN")});
        EXPECT_EQ(texts.locale(), QStringLiteral("zh_CN"));
        EXPECT_EQ(texts.networkErrorWith(QStringLiteral("x")), simplified);
        // The same object is loaded a second time, so this also shows that a new locale replaces
        // the texts of the one before.
        texts.load(LocaleId{QStringLiteral("zh"), {}, QStringLiteral("TW")});
        EXPECT_EQ(texts.locale(), QStringLiteral("zh_TW"));
        EXPECT_EQ(texts.networkErrorWith(QStringLiteral("x")), traditional);
    }
    // The system's list while no language is set.
    const std::pair<const char*, QString> systems[] = {{"zh-Hant-TW", traditional}, {"zh-HK", simplified}};
    // A region without a script tag does not lead to Traditional here: zh-HK is expected to show
    // the Simplified text, while zh-Hant-TW gets the Traditional one.
    for (const auto& [tag, expected] : systems) {
        AppLocalizations texts;
        FakeSystemLocales system({QString::fromLatin1(tag)});
        LocaleScope scope(texts, system);
        scope.settleFromSetting(std::nullopt);
        EXPECT_EQ(texts.networkErrorWith(QStringLiteral("x")), expected) << tag;
    }
    // The setting switched back and forth: each catalogue is built once.
    AppLocalizations texts;
    // With an English system list, a Chinese text below can come only from the setting.
    FakeSystemLocales system({QStringLiteral("en-US")});
    LocaleScope scope(texts, system);
    // The second value is the running total of catalogues built. It rises to 1 and 2 on the first
    // use of each language and stays at 2 when the setting returns to one already built.
    const std::pair<const char*, int> switches[] = {{"zh_CN", 1}, {"zh_TW", 2}, {"zh_CN", 2}, {"zh_TW", 2}};
    for (const auto& [setting, made] : switches) {
        scope.settleFromSetting(QString::fromLatin1(setting));
        // The text is checked along with the count, so a catalogue that is reused must also be the
        // right one.
        EXPECT_EQ(texts.networkErrorWith(QStringLiteral("x")), QString::fromLatin1(setting) == u"zh_CN" ? simplified : traditional);
        EXPECT_EQ(texts.messages().cataloguesMade(), made) << setting;
    }
}

// The language setting as the frame hands it over, and where a picture goes ("Vemra.Test"
// ChineseProbe).
class ChineseScreenProbe : public QObject {
    Q_OBJECT

public:
    // Keeps only a reference, so the scope must outlive the probe.
    explicit ChineseScreenProbe(LocaleScope& scope) : _scope(scope) {}
    Q_INVOKABLE void setLanguageSetting(const QString& setting) {
        // QML passes a plain string, so an empty one stands for no setting and makes the scope go
        // by the system's list.
        _scope.settleFromSetting(setting.isEmpty() ? std::nullopt : std::optional<QString>(setting));
    }
    // The folder in VEMRA_KIT_SHOTS, none when unset.
    Q_INVOKABLE QString shotPath(const QString& name) const {
        const QString folder = qEnvironmentVariable("VEMRA_KIT_SHOTS");
        // With the folder "/tmp/shots" the name "home" gives "/tmp/shots/home.png". A variable
        // that is set but empty counts as unset.
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".png");
    }

private:
    LocaleScope& _scope;
};

// Runs the Qt Quick test file inside this one test, with the C++ texts and the probe registered
// for QML first.
TEST(ChineseScreen, QmlTestsPass) {
    VEMRA_RUN_ON_XCB();
    // Without a font for each writing system the screens draw empty boxes.
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
    EXPECT_FALSE(QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty());
    AppLocalizations texts;
    FakeSystemLocales system({QStringLiteral("en-US")});
    LocaleScope scope(texts, system);
    scope.settleFromSetting(std::nullopt);
    ChineseScreenProbe probe(scope);
    registerL10nQml(texts);
    // QML does not take ownership of the probe. It lives on this stack frame together with the
    // scope and texts it depends on, and all three must last until quick_test_main() returns.
    qmlRegisterSingletonInstance("Vemra.Test", 1, 0, "ChineseProbe", &probe);

    const QByteArray file = VEMRA_L10N_QML_TESTS_DIR "/../qml_chinese/tst_chinese_live.qml";
    std::vector<QByteArray> arguments{"l10n_tests", "-input", file};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        // argv points into the buffers held by arguments, so that vector must not change or go
        // away while argv is in use. Looping by reference matters: a copy's buffer could be gone
        // after each turn.
        argv.push_back(argument.data());
    }
    // The closing null follows the convention for argv and is not counted: argc is 3 while argv
    // holds 4 pointers.
    argv.push_back(nullptr);
    const int failures = quick_test_main(static_cast<int>(arguments.size()), argv.data(), "chinese",
                                         VEMRA_L10N_QML_TESTS_DIR "/../qml_chinese");
    // quick_test_main() returns the number of failed QML tests, so any failure there fails this
    // test too.
    EXPECT_EQ(failures, 0);
}

}  // namespace

#include "chinese_catalogues_test.moc"
