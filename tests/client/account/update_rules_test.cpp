/*
 * Checks the self-update's rules as plain calls, with no window or backend: which addresses a
 * download may be tried from, what the installer file is called, and which texts the user sees.
 * The last tests drive the progress model directly and count its signals, since the dialog follows
 * the download through that model. A model keeps its last reading and its ended state between
 * calls, so the order of calls matters there, while the table rows of the other tests are
 * independent.
 */
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "account/update_checker.h"
#include "l10n/app_localizations.h"
#include "support/qt_printers.h"

namespace update_rules_test {

constexpr auto MIRROR = "https://mirror.test/base";
// Matched as the ending of a host, so b.oss.test counts as a bucket of this provider while
// mirror.test does not.
constexpr auto STORAGE = "oss.test";

// The given address comes first, trimmed but otherwise unchanged, and the mirror's copy second.
// The mirror is left out when the address is not http or https, has no file path, or is already on
// the mirror, and when the mirror base does not parse.
TEST(UpdateMirrorRule, CandidatesFollowTheAddressHostPathAndScheme) {
    struct Case {
        const char* address;
        const char* mirrorBase;
        QStringList expected;
    };
    const QString exe = QStringLiteral("https://dl.test/v/VemraVPN-2.1.exe");
    const Case cases[] = {
        {"https://dl.test/v/VemraVPN-2.1.exe", MIRROR, {exe, QStringLiteral("https://mirror.test/v/VemraVPN-2.1.exe")}},
        {"  https://dl.test/v/VemraVPN-2.1.exe\n", MIRROR, {exe, QStringLiteral("https://mirror.test/v/VemraVPN-2.1.exe")}},
        {"http://dl.test/a%20b/x.exe?sig=1", MIRROR,
         {QStringLiteral("http://dl.test/a%20b/x.exe?sig=1"), QStringLiteral("https://mirror.test/a%20b/x.exe")}},
        // On the mirror's own host, whatever the case.
        {"https://MIRROR.test/v/VemraVPN-2.1.exe", MIRROR, {QStringLiteral("https://MIRROR.test/v/VemraVPN-2.1.exe")}},
        {"https://dl.test/", MIRROR, {QStringLiteral("https://dl.test/")}},
        {"https://dl.test", MIRROR, {QStringLiteral("https://dl.test")}},
        {"ftp://dl.test/v/VemraVPN-2.1.exe", MIRROR, {QStringLiteral("ftp://dl.test/v/VemraVPN-2.1.exe")}},
        {"not a url at all", MIRROR, {QStringLiteral("not a url at all")}},
        {"https://dl.test/v/x.exe", "http://[broken", {QStringLiteral("https://dl.test/v/x.exe")}},
        // A bucket of the storage provider never serves another platform's package.
        {"https://dl.test/v/VemraVPN-2.1.APK", "https://b.oss.test/base", {QStringLiteral("https://dl.test/v/VemraVPN-2.1.APK")}},
        {"https://dl.test/v/VemraVPN-2.1.exe", "https://b.oss.test/base",
         {exe, QStringLiteral("https://b.oss.test/v/VemraVPN-2.1.exe")}},
        {"https://dl.test/v/VemraVPN-2.1.apk", MIRROR,
         {QStringLiteral("https://dl.test/v/VemraVPN-2.1.apk"), QStringLiteral("https://mirror.test/v/VemraVPN-2.1.apk")}},
        {"", MIRROR, {}},
        {"   ", MIRROR, {}},
    };
    for (const Case& c : cases) {
        // Lists are compared in order, so a mirror placed ahead of the original address would fail
        // as well.
        EXPECT_EQ(updateDownloadCandidates(QString::fromUtf8(c.address), QString::fromUtf8(c.mirrorBase),
                                           QString::fromLatin1(STORAGE)),
                  c.expected)
            << c.address << " with " << c.mirrorBase;
    }
}

// The name comes from the last path segment without the query. Anything but a short, plain ASCII
// name gives way to the default, so an address cannot put a directory into the file name.
TEST(UpdateInstallerName, OnlyAPlainLastSegmentNamesTheFile) {
    const QString fallback = QString::fromLatin1(UpdateChecker::DEFAULT_INSTALLER_NAME);
    // 128 characters is the longest name accepted; the row that appends one more gets the default.
    const QString longest(128, u'a');
    // %2F and %5C are an escaped slash and backslash, so those rows hide separators inside a
    // single segment. A leading dot, an accented letter, an empty segment and an address that does
    // not parse also end in the default.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://dl.test/v/VemraVPN-2.1.exe"), QStringLiteral("VemraVPN-2.1.exe")},
        {QStringLiteral("https://dl.test/v/VemraVPN_2.1.exe?token=x"), QStringLiteral("VemraVPN_2.1.exe")},
        {QStringLiteral("https://dl.test/v/") + longest, longest},
        {QStringLiteral("https://dl.test/v/") + longest + u'a', fallback},
        {QStringLiteral("https://dl.test/v/..%2F..%2Fx"), fallback},
        {QStringLiteral("https://dl.test/v/a%5Cb"), fallback},
        {QStringLiteral("https://dl.test/v/.x"), fallback},
        {QStringLiteral("https://dl.test/v/..")
         , fallback},
        {QStringLiteral("https://dl.test/v/évé.exe"), fallback},
        {QStringLiteral("https://dl.test/v/"), fallback},
        {QStringLiteral("https://dl.test"), fallback},
        {QStringLiteral("::"), fallback},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(installerFileName(address), expected) << address.toStdString();
    }
}

// Only the language part of the locale counts, so zh_TW gets the same texts as zh, and ru_RU gets
// Russian. A language without its own texts, such as de, and an empty locale get English.
TEST(UpdateTexts, TheLanguageChoosesTheNoticeTitleAndButton) {
    struct Case {
        const char* locale;
        const char* checkFailed;
        const char* title;
        const char* cancel;
    };
    const Case cases[] = {
        {"de", "Update check failed, please try again later", "Downloading update\u2026", "Cancel"},
        {"", "Update check failed, please try again later", "Downloading update\u2026", "Cancel"},
        {"zh_TW", "检查更新失败, 请稍后重试", "正在下载更新\u2026", "取消"},
        {"zh", "检查更新失败, 请稍后重试", "正在下载更新\u2026", "取消"},
        {"ja", "更新の確認に失敗しました。後でもう一度お試しください", "更新をダウンロード中\u2026", "キャンセル"},
        {"ru_RU", "Не удалось проверить обновления, повторите позже", "Загрузка обновления\u2026", "Отмена"},
    };
    for (const Case& c : cases) {
        const UpdateLocaleTexts& texts = updateLocaleTexts(QString::fromUtf8(c.locale));
        EXPECT_EQ(texts.checkFailed, QString::fromUtf8(c.checkFailed)) << c.locale;
        EXPECT_EQ(texts.downloadingTitle, QString::fromUtf8(c.title)) << c.locale;
        EXPECT_EQ(texts.cancel, QString::fromUtf8(c.cancel)) << c.locale;
    }
}

// The version line is always present; the changelog and the forced note are each added after a
// blank line when they apply. The changelog is trimmed first, so one of only whitespace leaves no
// gap behind.
TEST(UpdateDialogBody, TheChangelogAndForcedNoteFollowAfterBlankLines) {
    const AppLocalizations texts;
    const QString version = QStringLiteral("Version 2.1.0 is available.");
    const QString forced = QStringLiteral("This update is required to keep using the app.");
    EXPECT_EQ(updateDialogBody(texts, QStringLiteral("2.1.0"), QString(), false), version);
    EXPECT_EQ(updateDialogBody(texts, QStringLiteral("2.1.0"), QStringLiteral(" \n\t"), false), version);
    EXPECT_EQ(updateDialogBody(texts, QStringLiteral("2.1.0"), QStringLiteral("\n- faster\n"), false),
              version + QStringLiteral("\n\n- faster"));
    EXPECT_EQ(updateDialogBody(texts, QStringLiteral("2.1.0"), QStringLiteral("- faster"), true),
              version + QStringLiteral("\n\n- faster\n\n") + forced);
    EXPECT_EQ(updateDialogBody(texts, QStringLiteral("2.1.0"), QString(), true), version + QStringLiteral("\n\n") + forced);
}

// A total that is not known keeps the model indeterminate, with an ellipsis for text and a
// fraction of 0, however many bytes have arrived.
TEST(UpdateProgressModel, ThePercentageIsRoundedAndClampedOnceATotalIsKnown) {
    UpdateProgress progress(QStringLiteral("en"));
    QSignalSpy changes(&progress, &UpdateProgress::progressChanged);
    EXPECT_TRUE(progress.indeterminate());
    EXPECT_EQ(progress.percentText(), QStringLiteral("\u2026"));
    EXPECT_EQ(progress.fraction(), 0);

    struct Case {
        qint64 received;
        qint64 total;
        const char* text;
        double fraction;
        bool indeterminate;
    };
    // The text is rounded but the fraction is not: 1 of 200 reads 1% while the bar gets 0.005.
    // Readings outside the range are clamped, so 30 of 10 gives 1 and -5 of 10 gives 0. All rows
    // go through one model in turn, and the last one is the reading repeated after the loop, so a
    // row added at the end must be repeated there too.
    const Case cases[] = {
        {5000, -1, "\u2026", 0, true},
        {1, 3, "33%", 1.0 / 3, false},
        {2, 3, "67%", 2.0 / 3, false},
        {1, 200, "1%", 0.005, false},  // 0.5 rounds up
        {0, 10, "0%", 0, false},
        {30, 10, "100%", 1, false},
        {-5, 10, "0%", 0, false},
    };
    for (const Case& c : cases) {
        progress.setProgress(c.received, c.total);
        EXPECT_EQ(progress.percentText(), QString::fromUtf8(c.text)) << c.received << "/" << c.total;
        EXPECT_DOUBLE_EQ(progress.fraction(), c.fraction) << c.received << "/" << c.total;
        EXPECT_EQ(progress.indeterminate(), c.indeterminate) << c.received << "/" << c.total;
    }
    // Counted after the loop, so that only a signal from the repeated reading could change it.
    const auto changed = changes.count();
    progress.setProgress(-5, 10);
    EXPECT_EQ(changes.count(), changed);  // the same reading tells nobody
    // Going back to the ellipsis shows that reset() forgets the total too, not just the bytes
    // received.
    progress.reset();
    EXPECT_EQ(progress.percentText(), QStringLiteral("\u2026"));
}

// A cancel is a request and does not end the model by itself, so it can still be followed by
// finish(). After that the model stays finished: the second finish() emits nothing, and a late
// cancel() is dropped, leaving both counts at 1.
TEST(UpdateProgressModel, CancelAsksUntilTheDownloadHasEndedAndTheEndIsToldOnce) {
    UpdateProgress progress(QStringLiteral("ru"));
    EXPECT_EQ(progress.title(), QStringLiteral("Загрузка обновления\u2026"));
    EXPECT_EQ(progress.cancelText(), QStringLiteral("Отмена"));
    QSignalSpy cancels(&progress, &UpdateProgress::cancelRequested);
    QSignalSpy ends(&progress, &UpdateProgress::finishedChanged);
    progress.cancel();
    EXPECT_EQ(cancels.count(), 1);
    progress.finish();
    progress.finish();
    EXPECT_TRUE(progress.finished());
    EXPECT_EQ(ends.count(), 1);
    progress.cancel();
    EXPECT_EQ(cancels.count(), 1);
}

// The request carries a pointer to the model rather than a copy, so that the dialog sees later
// readings; the model must therefore outlive the dialog.
TEST(UpdateProgressModel, TheDialogRequestCarriesTheModelAndCannotBeDismissed) {
    UpdateProgress progress(QStringLiteral("en"));
    const CommonDialogRequest request = updateProgressDialogRequest(&progress);
    EXPECT_EQ(request.content, UpdateChecker::PROGRESS_CONTENT);
    EXPECT_FALSE(request.dismissible);
    // The model is stored in the property map as a QObject pointer, so it has to be read back as
    // that type and not as UpdateProgress.
    EXPECT_EQ(request.properties.value(QStringLiteral("model")).value<QObject*>(), &progress);
}

}  // namespace update_rules_test
