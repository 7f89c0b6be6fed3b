// The Japanese catalogue as the client reads it: compiled in and loaded through the registry,
// its message functions with their Japanese forms (no one form for counts), the texts the
// catalogue fixes exactly, and a code-point scan of every text and form for what a translation
// gets wrong.

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>

#include "catalogue_files.h"
#include "l10n/app_localizations.h"
#include "l10n/intl/catalogue_shape.h"
#include "l10n/locale_scope.h"
#include "platform/fake/fake_system_locales.h"

namespace {

using catalogue_files::keyList;

// Takes plain C strings so that a set can stand in a test as a bare list of keys. The keys are
// read as Latin-1, which is enough for ASCII names, and a key given twice counts once. A QSet has
// no fixed order, so the comparisons at the end of this file put both sides through keyList first.
QSet<QString> japaneseKeySet(std::initializer_list<const char*> keys) {
    QSet<QString> set;
    for (const char* key : keys) {
        set.insert(QString::fromLatin1(key));
    }
    return set;
}

// Gives each test its own loaded AppLocalizations, so a locale loaded in one test can't leak into
// the next. The caller owns the object and can ask for texts as soon as this returns.
std::unique_ptr<AppLocalizations> japaneseTexts(const QString& locale) {
    auto texts = std::make_unique<AppLocalizations>();
    texts->load(locale);
    return texts;
}

// The seven quota texts whose numbers are joined to their units by U+00A0.
const QSet<QString> japaneseNoBreakKeys = japaneseKeySet({"quotaCycleDaily", "quotaCycleMonthly", "quotaProtectionRule",
                                                          "quotaProtectionRuleTen", "quotaProtectionTenOctoberOnly",
                                                          "quotaAwardTitle", "quotaAwardOneTimeDetail"});

TEST(JapaneseCatalogue, IsCompiledInWithTheFrameOfEnglish) {
    // A path that begins with ":/" names Qt's resource system, so this looks for the JSON among
    // the files built into the test binary and not on disk.
    EXPECT_TRUE(QDir(QStringLiteral(":/l10n/intl")).entryList().contains(QStringLiteral("messages_ja.json")));
    const auto english = catalogue_files::compiled(QStringLiteral("en"));
    const auto japanese = catalogue_files::compiled(QStringLiteral("ja"));
    // The fatal form is needed here: everything below dereferences the catalogue, so a null one
    // has to end the test at this point.
    ASSERT_NE(japanese, nullptr);
    EXPECT_EQ(japanese->localeName(), QStringLiteral("ja"));
    // Keys, order, kinds, functions and line feeds as in English.
    EXPECT_EQ(catalogueShapeFault(*english, *japanese), std::nullopt);
    // The exact number catches what a comparison of the two catalogues can't: a message added to
    // or dropped from both alike. Whoever adds or removes a message has to change it here too.
    ASSERT_EQ(japanese->entries().size(), 1010u);

    // The count messages: only the guest days choose, and only among "other"; the elapsed times
    // are plain forms.
    EXPECT_EQ(japanese->find(QStringLiteral("guestVipTransferGuestDays"))->plural.keys(), QStringList{QStringLiteral("other")});
    // An empty plural map means that the count is put into one text without any choice of form.
    // With a text that starts with "{0}", minutesAgo(5) becomes "5分前", which the forms test below
    // expects.
    for (const char* key : {"minutesAgo", "hoursAgo", "daysAgo", "monthsAgo", "yearsAgo"}) {
        const MessageEntry* entry = japanese->find(QString::fromLatin1(key));
        EXPECT_TRUE(entry->plural.isEmpty()) << key;
        EXPECT_TRUE(entry->text.startsWith(QStringLiteral("{0}"))) << key;
    }
}

// Covers the two ways a region can arrive: loaded directly as "ja_JP", and reported by the system
// as "ja-JP" with a hyphen. Both have to end at the one catalogue named "ja".
TEST(JapaneseCatalogue, ARegionResolvesToJapanese) {
    AppLocalizations regional;
    regional.load(QStringLiteral("ja_JP"));
    EXPECT_EQ(regional.locale(), QStringLiteral("ja_JP"));
    // The locale keeps the name it was loaded with, "ja_JP", while the catalogue that serves it is
    // called "ja". Checking both names shows that the region was dropped only for finding the
    // messages.
    const MessageLookup* served = regional.messages()._findGeneratedMessagesFor(QStringLiteral("ja_JP"));
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->localeName(), QStringLiteral("ja"));
    // The language codes are message keys themselves, so looking up "ja" gives the name of the
    // language in the loaded language. The lookups of "en" below use this to tell which catalogue
    // is in force: "英語" under Japanese, "English" under English.
    EXPECT_EQ(regional.lookup(QStringLiteral("ja")), QStringLiteral("日本語"));

    // The system's "ja-JP" while no language is set; switching away and back builds it once.
    AppLocalizations texts;
    FakeSystemLocales system({QStringLiteral("ja-JP")});
    LocaleScope scope(texts, system);
    scope.settleFromSetting(std::nullopt);
    EXPECT_EQ(texts.lookup(QStringLiteral("en")), QStringLiteral("英語"));
    scope.settleFromSetting(QStringLiteral("en"));
    EXPECT_EQ(texts.lookup(QStringLiteral("en")), QStringLiteral("English"));
    scope.settleFromSetting(QStringLiteral("ja"));
    EXPECT_EQ(texts.lookup(QStringLiteral("en")), QStringLiteral("英語"));
    // Three settles went before, Japanese, English and Japanese again, yet only two catalogues
    // were made. The return to Japanese has to reuse the first one; building it anew would give 3.
    EXPECT_EQ(texts.messages().cataloguesMade(), 2);
}

// The Japanese forms, the ones with a trap: counts without a one form, spaces that are fixed
// text, nothing between joined sentences, half-width punctuation where the forms want it.
TEST(JapaneseCatalogue, FunctionsGiveTheirJapaneseForms) {
    using T = AppLocalizations;
    const auto texts = japaneseTexts(QStringLiteral("ja"));
    // The catalogue itself is needed beside the loaded texts because the smartSwitchNotify row
    // calls its message directly, with a plural selector of its own, and not through a method of
    // AppLocalizations.
    const auto japanese = catalogue_files::compiled(QStringLiteral("ja"));
    PluralSelector plurals;
    // Each row holds a call and the text it must give; the loop below runs them all on the same
    // loaded texts. Guest days of 0, 1 and 21 must share one wording, although 1 and 21 are counts
    // for which other languages change the form. The payment method number 1234 must come out
    // without a thousands separator. Passing "a" and "b" to quotaProtectionText shows that nothing
    // is put between its sentences, which the real texts alone would make hard to see.
    const std::pair<std::function<QString(T&)>, const char*> calls[] = {
        {[](T& t) { return t.guestVipTransferGuestDays(1); }, "ゲスト会員 残り1日"},
        {[](T& t) { return t.guestVipTransferGuestDays(0); }, "ゲスト会員 残り0日"},
        {[](T& t) { return t.guestVipTransferGuestDays(21); }, "ゲスト会員 残り21日"},
        {[](T& t) { return t.daysAgo(1); }, "1日前"},
        {[](T& t) { return t.monthsAgo(2); }, "2ヶ月前"},
        {[](T& t) { return t.minutesAgo(5); }, "5分前"},
        {[](T& t) { return t.hoursAgo(1); }, "1時間前"},
        {[](T& t) { return t.yearsAgo(1); }, "1年前"},
        {[](T& t) { return t.passwordResetResendIn(45); }, "45 秒"},
        {[&](T&) {
             // The arguments go in by position: "A", the first, ends up before から as the node
             // left, and "B" before に as the one switched to. Swapping them would still read as a
             // correct sentence, so the two letters differ.
             return japanese->call(*japanese->find(QStringLiteral("smartSwitchNotify")), {QStringLiteral("A"), QStringLiteral("B")},
                                   plurals);
         },
         "A から B に切り替えました"},
        {[](T& t) { return t.fetchOrdersFailed(); }, "注文取得に失敗: "},
        {[](T& t) { return t.urlTip(); }, "はURLである必要があります"},
        {[](T& t) { return t.quotaProtectionText(t.quotaProtectionRule(), t.quotaProtectionAvailable()); },
         "初月は最低 5\u00a0GB。毎月1回、残り 300\u00a0MB 未満で 1\u00a0GB を自動追加。今期は未使用。"},
        {[](T& t) { return t.quotaProtectionText(QStringLiteral("a"), QStringLiteral("b")); }, "ab"},
        {[](T& t) { return t.acctActionCheckin(QStringLiteral("1 GB")); }, "デイリー特典 \u00b7 1 GB を受け取る"},
        {[](T& t) { return t.acctQuotaRestoresAt(QStringLiteral("x")); }, "回復日時\uff1ax"},
        {[](T& t) { return t.quotaAwardOneTime(QStringLiteral("x")); }, "今回限り\u30fb合計に含まれます。xまで"},
        {[](T& t) { return t.deleteTip(QStringLiteral("ノード")); }, "現在のノードを削除してもよろしいですか？"},
        {[](T& t) { return t.otherVpnDetected(QStringLiteral("X")); },
         "他の VPN (X) が動作中で、強化モードと競合してインターネットに接続できなくなる場合があります。先に停止することをおすすめします。"},
        {[](T& t) { return t.shareMsgTemplate(QStringLiteral("L")); }, "Vemra VPN を使っています。速くて安定。よかったら試してみて: L"},
        {[](T& t) { return t.paymentMethodN(1234); }, "支払い方法 1234"},
        {[](T& t) { return t.orderNumber(QStringLiteral("A1")); }, "注文 #A1"},
    };
    for (const auto& [call, expected] : calls) {
        // The expected texts are read as UTF-8, since one kana or kanji takes several bytes in
        // these literals. Reading them as Latin-1, as is done for keys, would turn each byte into
        // a character of its own.
        EXPECT_EQ(call(*texts), QString::fromUtf8(expected));
    }
}

// The texts the catalogue fixes, compared code point by code point.
TEST(JapaneseCatalogue, FixedTextsStandExactly) {
    const auto texts = japaneseTexts(QStringLiteral("ja"));
    const std::pair<const char*, const char*> fixed[] = {
        {"en", "英語"},
        {"ja", "日本語"},
        {"ru", "ロシア語"},
        {"zh_CN", "簡体字中国語"},
        {"followSystemLang", "システムに従う"},
        {"quotaCycleDaily", "毎日 500\u00a0MB"},
        {"quotaCycleMonthly", "毎月 15\u00a0GB \u00b7 初月は残り日数で日割り"},
        {"quotaProtectionRule", "初月は最低 5\u00a0GB。毎月1回、残り 300\u00a0MB 未満で 1\u00a0GB を自動追加。"},
        {"quotaProtectionRuleTen", "初月は最低 10\u00a0GB。毎月1回、残り 300\u00a0MB 未満で 1\u00a0GB を自動追加。"},
        {"quotaProtectionTenOctoberOnly", "初月 10\u00a0GB の最低保証は10月限定。11月以降の新規ユーザーは初月 5\u00a0GB の最低保証に戻ります。"},
        {"quotaAwardTitle", "今期に 1\u00a0GB を追加済み"},
        {"quotaAwardOneTimeDetail", "今期に緊急用の 1\u00a0GB を追加済みです。合計に含まれます。今回限りで、毎月の付与ではありません。"},
        {"diagIpsCount", " 個のIP"},
        {"entries", " エントリ"},
        {"daysUnit", "日"},
        {"ago", "前"},
        {"daysN", "日"},
        {"vipRowBenefit", "メンバー限定 \u00b7 低負荷"},
        {"vipSectionTitleLocked", "\u2605 VIP 専用回線 \u00b7 メンバー限定"},
        {"vipLockedSubtitle", "メンバー限定 \u00b7 タップしてアップグレード"},
        {"autoPausedPinned", "一時停止中 \u00b7 ノードを固定しています"},
        {"connPhaseDegraded", "接続済み \u00b7 データに問題"},
        {"pinnedReceipt", "固定しました \u00b7 自動切替なし"},
        {"buyOrRenew", "購入\u30fb更新"},
        {"buyOrRenewDesc", "プランの閲覧\u30fb購入\u30fb更新"},
        {"buyOrRenewWebDesc", "公式サイトで購入\u30fb更新"},
        {"tapForDetailsAndBuy", "タップで詳細\u30fb購入"},
        {"acctActionRenewUpgrade", "更新 / アップグレード"},
        {"connDiagDesc", "現在のアドレス / IP / 経路を表示"},
        {"diagControlChannel", "制御チャンネル（更新 / 一覧 / ハートビート）"},
        {"diagRefreshBtn", "一覧更新 / 制御をテスト"},
        {"runtimeLogDesc", "ログの表示 / 書き出し"},
        {"action_start", "開始/停止"},
        {"action_view", "表示/非表示"},
        {"connSwitchingNode", "より安定したノードに切り替え中\u2026"},
        {"diagRefreshing", "更新中\u2026"},
        {"provisionStepKeys", "世界中のサーバーに鍵を同期中\u2026"},
        {"rescueCodeHint", "サポートから受け取った復旧コードを貼り付け\u2026"},
        {"rescuing", "復旧中\u2026"},
        {"settingUpLine", "専用回線を準備しています\u2026"},
        {"deleteAccountInProgress", "アカウントを削除しています\u2026"},
        {"checking", "確認中..."},
        {"connecting", "接続中..."},
        {"loading", "読み込み中..."},
        {"refreshingUserInfo", "更新中..."},
        {"startVpn", "VPNを開始中..."},
        {"stopVpn", "VPNを停止中..."},
        {"vipFilter", "\u2605 VIP 専用"},
        {"vipSectionTitle", "\u2605 VIP 専用回線"},
        {"trafficResetApproved", "リセットが承認されました \u2014 更新すると新しい容量が表示されます"},
        {"provisionSubtitle", "通常10\u301c30秒かかります。操作は不要です"},
        {"connRepairAuthFailed", "承認に失敗しました。管理者ダイアログで「はい」を選択して再試行してください。"},
        {"deleteAccountFinalConfirm", "最終確認: 今すぐこのアカウントを削除しますか?"},
        {"connAutoRepaired", "自動修復済み:接続を再構築しました"},
        {"connectivity", "接続性\uff1a"},
        {"enhancedMode", "強化モード(TUN)"},
        {"diagDomainSni", "ドメイン(SNI)"},
        {"connDataInconclusive", "データ確認がタイムアウトしました(結果不明)"},
        {"rescueOk", "復旧成功！接続先を更新しました。\n再ログインしてください。"},
        {"rescueBad", "復旧コードが無効または期限切れです。\n全体をコピーしたか確認してください。"},
        {"rescueAutoOk", "クラウドから復旧しました。\n一度ログアウトして再ログインしてください。"},
        {"rescueWhenBody", "アプリが全く接続できず、ログインが終わらない時に使用します。\n\n1. サポートに最新の「復旧コード」を依頼\n2. コピーする\n3. ここに戻って下のボタンを押す\n\n通常は不要です。"},
        {"viewDetails", "詳細 \u203a"},
        {"blockedLegend", "遮断 = 実測でデータが通りません。自動切替は回避します"},
        {"scanToDownload", "スキャンして Vemra VPN をダウンロード"},
        {"shareSubtitle", "Vemra VPN を友だちにシェアして、一緒に快適なネットを"},
        {"dataCollectionContent", "本アプリはFirebase Crashlyticsを使用してクラッシュ情報を収集し、アプリの安定性を向上させます。\n収集されるデータにはデバイス情報とクラッシュ詳細が含まれますが、個人の機密データは含まれません。\n設定でこの機能を無効にすることができます。"},
        {"inviteInfo", "本製品は在米華人が自発的に設立した協会によって構築され、一時帰国する在米華人向けのネットワークツールです。\n\n現在は協会内部の招待制で、一般公開の登録\u30fb販売は行っていません。アカウントが必要な場合は協会内部の招待からご取得ください。"},
    };
    for (const auto& [key, text] : fixed) {
        EXPECT_EQ(texts->textForKey(QString::fromLatin1(key)), QString::fromUtf8(text)) << key;
    }
    // No catalogue has these two codes: the language setting shows them as they are.
    EXPECT_EQ(texts->lookup(QStringLiteral("fa")), QStringLiteral("fa"));
    // lookup gives the key back when there is no text for it, while a code with an entry, such as
    // "zh_CN" in the table above, gives its Japanese name.
    EXPECT_EQ(texts->lookup(QStringLiteral("zh_TW")), QStringLiteral("zh_TW"));
    // Only the word for a node is fixed in these two; the rest of their wording may change without
    // touching this test.
    for (const char* key : {"currentNode", "selectNode"}) {
        EXPECT_TRUE(texts->textForKey(QString::fromLatin1(key)).contains(QStringLiteral("ノード"))) << key;
    }
}

// Characters a Japanese text must not hold: full-width Latin letters and digits, half-width
// kana, the ideographic space, the Chinese comma, controls and invisible marks, and Chinese
// character forms that Japanese writes otherwise.
QString japaneseFaults(const QString& text) {
    // Holds simplified forms first and traditional ones after them; the two literals join into one
    // string. A character that Japanese also uses must stay out, or correct texts are reported: 體
    // is listed but 体 is not, because "簡体字中国語" needs it.
    static const QString chineseForms = QStringLiteral(
        "们这网设说为时个发对进应请开关问题无连线节账录态认证删选择击载显隐转换级简语务启动试验钱额订单费续过间测检链运组门页报传输两栏绝让帮么样经从"
        "們說發對應關錄證刪擇擊顯隱轉啟驗錢單續檢鏈傳兩絕讓幫麼樣經從體點數價變區實權圖廣歷讀狀號");
    QString faults;
    // Going by code points keeps a character outside the basic plane in one piece; a walk over
    // QChar would see two surrogate halves.
    for (const uint code : text.toUcs4()) {
        const char32_t c = code;
        // The three ranges are the full-width digits, capitals and small letters. Full-width
        // punctuation lies outside them and passes, such as the colon U+FF1A that the text of
        // "connectivity" ends with.
        const bool fullWidthLatin = (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
        const bool halfWidthKana = c >= 0xFF61 && c <= 0xFF9F;
        // The line feed is let through because several texts have more than one line; a tab or
        // carriage return is a fault. The ranges that follow take in zero-width characters and the
        // marks that steer text direction. U+00A0 is not among them: the whole-catalogue test
        // below checks where it stands.
        const bool invisible = (c < 0x20 && c != u'\n') || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                               (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x3000 || c == 0xFF0C;
        const QString character = QString::fromUcs4(&c, 1);
        if (fullWidthLatin || halfWidthKana || invisible || chineseForms.contains(character)) {
            // A character is added each time it occurs, so a failed comparison with the empty
            // string prints the offending characters themselves.
            faults += character;
        }
    }
    return faults;
}

// Whole-file properties over every plain text and form: what stays English or Latin, where
// no-break spaces, leading spaces and three full stops stand, and the code points.
TEST(JapaneseCatalogue, EveryTextIsJapaneseAndItsMarksStandWhereTheyBelong) {
    const auto english = catalogue_files::compiled(QStringLiteral("en"));
    const auto japanese = catalogue_files::compiled(QStringLiteral("ja"));
    ASSERT_NE(japanese, nullptr);
    static const QRegularExpression kanaOrKanji(QStringLiteral("[\\p{Hiragana}\\p{Katakana}\\p{Han}]"));
    // The sets are filled over the whole catalogue and compared once after the loop. Equality
    // works both ways: a key that newly gains a property fails, and so does an expected key that
    // has lost it.
    QSet<QString> equalToEnglish;
    QSet<QString> withoutJapanese;
    QSet<QString> withNoBreak;
    QSet<QString> withLeadingSpace;
    QSet<QString> withThreeStops;
    for (const MessageEntry& entry : japanese->entries()) {
        const std::string key = entry.key.toStdString();
        for (const QString& text : catalogue_files::forms(entry)) {
            EXPECT_FALSE(text.trimmed().isEmpty()) << key;
            EXPECT_EQ(japaneseFaults(text), QString()) << key;
            // A placeholder must occur exactly once when the message has that argument and not at
            // all otherwise. With one argument, "{0}" is expected once and "{1}" zero times, so a
            // translation that drops, doubles or invents one fails.
            for (int i = 0; i < 2; ++i) {
                const QString placeholder = QStringLiteral("{%1}").arg(i);
                EXPECT_EQ(text.count(placeholder), i < entry.arguments ? 1 : 0) << key << " " << placeholder.toStdString();
            }
            // This and the search for three full stops come before the check of the kind, so they
            // also cover the forms of message functions. An entry with several forms still counts
            // once, as the set holds keys.
            if (text.contains(QChar(0x00A0))) {
                withNoBreak.insert(entry.key);
            }
            if (text.contains(QStringLiteral("..."))) {
                withThreeStops.insert(entry.key);
            }
        }
        // Message functions leave here, because a form may consist of arguments alone:
        // quotaProtectionText gives "ab" for "a" and "b", and would wrongly count as a text
        // without Japanese.
        if (entry.kind != MessageEntry::Kind::text) {
            continue;
        }
        // Needs the key in the English catalogue as well, which the comparison of the two frames
        // in the first test covers.
        if (entry.text == english->find(entry.key)->text) {
            equalToEnglish.insert(entry.key);
        }
        if (!entry.text.contains(kanaOrKanji)) {
            withoutJapanese.insert(entry.key);
        }
        // front() must not be called on an empty string. A blank text was already reported above,
        // but that check doesn't stop the loop, so one can still get this far.
        if (!entry.text.isEmpty() && entry.text.front().isSpace()) {
            withLeadingSpace.insert(entry.key);
        }
    }
    // These keys must also turn up among the texts without Japanese, compared next. "ipcidr" is
    // the one addition there: its text differs from the English but has no kana or kanji either.
    EXPECT_EQ(keyList(equalToEnglish), keyList(japaneseKeySet({"acctActionGotIt", "vipBadge", "action_tun", "tun", "url",
                                                               "providerCloudflare", "appBrand"})));
    // Only these are Latin alone; every other text is written in Japanese.
    EXPECT_EQ(keyList(withoutJapanese), keyList(equalToEnglish + japaneseKeySet({"ipcidr"})));
    EXPECT_EQ(keyList(withNoBreak), keyList(japaneseNoBreakKeys));
    EXPECT_EQ(keyList(withLeadingSpace), keyList(japaneseKeySet({"diagIpsCount", "entries"})));
    // Just these six end in three separate full stops, as the table of fixed texts spells them
    // out. Others there, such as "rescuing", use the single character U+2026 and must not slip
    // into this set.
    EXPECT_EQ(keyList(withThreeStops),
              keyList(japaneseKeySet({"checking", "connecting", "loading", "refreshingUserInfo", "startVpn", "stopVpn"})));
}

}  // namespace
