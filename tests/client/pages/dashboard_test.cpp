/*
 * Checks the dashboard page's logic without a window: the entrance easing, the language dialog,
 * the link actions and the QR image. The fixture builds one view model over settings cells and
 * fakes for dialogs, clipboard and launcher. A test first sets the fakes' flags or queues their
 * answers, then calls the model and reads back what it left in the fakes and the cells. The fakes
 * are shared by the steps of a test, so the expected counts are running totals. The QR test stands
 * apart and decodes the picture that the provider drew.
 */
#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "pages/dashboard/dashboard_view_model.h"
#include "pages/dashboard/qr_image_provider.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_url_launcher.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "shell/picker.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"

namespace dashboard_test {

using namespace std::chrono_literals;

// v is 0 before the slot's interval, 1 after it, ease-out-cubic between.
TEST(DashboardEntrance, IsAnEaseOutCubicOfTheSlotsInterval) {
    // With t = (progress - begin) / (end - begin), limited to 0..1, the expected v is 1 - (1 -
    // t)^3.
    struct Case {
        double progress;
        double begin;
        double end;
        double v;
    };
    // The 0.875 rows lie at the middle of their slots. Progress 0.34 in 0.08..0.60 gives t = 0.26
    // / 0.52 = 0.5, and 1 - 0.5^3 = 0.875. The other rows lie on an edge or outside the slot.
    const Case cases[] = {
        {0.00, 0.00, 0.50, 0.0},   {0.25, 0.00, 0.50, 0.875}, {0.50, 0.00, 0.50, 1.0},   {0.90, 0.00, 0.50, 1.0},
        {0.05, 0.08, 0.60, 0.0},   {0.34, 0.08, 0.60, 0.875}, {0.43, 0.18, 0.68, 0.875}, {0.57, 0.30, 0.84, 0.875},
        {0.67, 0.40, 0.94, 0.875}, {0.94, 0.40, 0.94, 1.0},   {0.30, 0.30, 0.84, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        // Values such as 0.26 / 0.52 are not exact in binary, so the comparison needs a tolerance.
        EXPECT_NEAR(dashboard::entrance(c.progress, c.begin, c.end), c.v, 1e-9);
    }
}

class DashboardTest : public ::testing::Test {
protected:
    ProviderContainer cells;
    AppLocalizations texts;
    FakeDialogService dialogs;
    FakeClipboard clipboard;
    FakeUrlLauncher launcher;
    // Members are built in the order of their declaration, so the model must stay below the cells
    // and fakes it is given.
    DashboardViewModel model{{.cells = cells,
                              .texts = texts,
                              .dialogs = dialogs,
                              .clipboard = clipboard,
                              .launcher = launcher,
                              .shareUrl = QStringLiteral("https://127.0.0.1/share"),
                              .telegramGroupUrl = QStringLiteral("https://127.0.0.1/group")}};

    // The callback gets the current settings and hands back the whole set, so the fields other
    // than the locale keep their values.
    void setLocale(std::optional<QString> locale) {
        cells.notifier(appSettingProvider).update([&locale](AppSettingProps p) {
            p.locale = locale;
            return p;
        });
    }
};

TEST_F(DashboardTest, TheLanguageRowsAndTheSelectedOne) {
    const std::vector<dashboard::LanguageRow> rows = dashboard::languageRows(texts);
    QStringList names;
    for (const auto& row : rows) {
        names << row.name;
    }
    EXPECT_EQ(names, (QStringList{"Follow system", "English", "فارسی", "日本語", "Русский", "简体中文", "繁體中文"}));
    // An absent locale selects row 0, "Follow system". A stored locale without a row gives -1, and
    // so does a stored but empty string, which is not the same as an absent one.
    const std::pair<std::optional<QString>, int> cases[] = {
        {std::nullopt, 0}, {QStringLiteral("en"), 1}, {QStringLiteral("zh_CN"), 5}, {QStringLiteral("zh_TW"), 6},
        {QStringLiteral("de_DE"), -1}, {QString(), -1},
    };
    for (const auto& [stored, index] : cases) {
        EXPECT_EQ(dashboard::languageRowIndex(rows, stored), index);
    }
}

// A chosen row replaces the locale and nothing else; a dismissed dialog writes nothing.
TEST_F(DashboardTest, TheLanguageDialogWritesOnlyAChosenRow) {
    dialogs.navigator = true;
    // This locale has no row, so the first step shows that the dialog gets the stored value itself
    // as its current one, not a row's.
    setLocale(QStringLiteral("de_DE"));
    const AppSettingProps before = cells.read(appSettingProvider);
    struct Step {
        OptionsResult answer;
        std::optional<QString> stored;
        QVariant current;  // what the dialog marked when it opened
    };
    // The steps build on each other: each starts from the locale that the step before it left,
    // which is why "current" repeats the previous "stored".
    const Step steps[] = {
        {OptionsResult{.chosen = true, .value = QVariant(QStringLiteral("zh_CN"))}, QStringLiteral("zh_CN"),
         QVariant(QStringLiteral("de_DE"))},
        {OptionsResult{}, QStringLiteral("zh_CN"), QVariant(QStringLiteral("zh_CN"))},  // dismissed
        {OptionsResult{.chosen = true, .value = QVariant()}, std::nullopt, QVariant(QStringLiteral("zh_CN"))},
        {OptionsResult{}, std::nullopt, QVariant()},  // follow system marked on reopening
    };
    for (const Step& step : steps) {
        // The answer has to be queued before the task runs, because the dialog takes it during
        // pickLanguage().
        dialogs.optionsAnswers.push_back(step.answer);
        ASSERT_TRUE(runTask(model.pickLanguage(), 5s));
        ASSERT_FALSE(dialogs.optionsRequests.empty());
        const OptionsRequest& asked = dialogs.optionsRequests.back();
        EXPECT_EQ(asked.title, QStringLiteral("Language"));
        EXPECT_EQ(asked.options.size(), 7);
        // The first option is "Follow system", carried as an invalid QVariant. Choosing it clears
        // the stored locale.
        EXPECT_FALSE(asked.options.first().isValid());
        EXPECT_EQ(asked.current, step.current);
        AppSettingProps now = cells.read(appSettingProvider);
        EXPECT_EQ(now.locale, step.stored);
        // Putting the old locale back lets one comparison of the whole struct prove that no other
        // setting changed.
        now.locale = before.locale;
        EXPECT_EQ(now, before);
    }
}

// "Copied" follows each write while the dialog is open; a closed dialog or a refused write
// shows nothing; opening hands the link over whatever the launcher answers.
TEST_F(DashboardTest, CopyAndOpenTheLinks) {
    dialogs.navigator = true;
    QObject dialog;
    // The dialog is a plain QObject here. The dynamic property "opened" is all that separates the
    // copies that show a toast from the one that does not.
    dialog.setProperty("opened", true);
    model.copyLink(model.shareUrl(), &dialog);
    model.copyLink(model.shareUrl(), &dialog);
    EXPECT_EQ(clipboard.texts, (QStringList{"https://127.0.0.1/share", "https://127.0.0.1/share"}));
    ASSERT_EQ(dialogs.toasts.size(), 2u);
    EXPECT_EQ(dialogs.toasts.front().text, QStringLiteral("Copied"));
    EXPECT_EQ(dialogs.toasts.front().duration, 1000ms);
    EXPECT_EQ(dialogs.toasts.front().color, QColor::fromRgba(0xFF66BB6A));

    dialog.setProperty("opened", false);
    model.copyLink(model.shareUrl(), &dialog);
    model.copyLink(model.shareUrl(), nullptr);
    clipboard.refusing = true;
    dialog.setProperty("opened", true);
    model.copyLink(model.shareUrl(), &dialog);
    // Two copies with the dialog open, one with it closed and one without a dialog make four
    // writes. The refused write is not recorded, and the toasts stay at the first two.
    EXPECT_EQ(clipboard.texts.size(), 4);
    EXPECT_EQ(dialogs.toasts.size(), 2u);

    model.openLink(model.telegramGroupUrl());
    launcher.refusing = true;
    model.openLink(model.shareUrl());
    // The refused link is missing from the list, and the refusal adds no toast either.
    EXPECT_EQ(launcher.opened, QStringList{"https://127.0.0.1/group"});
    EXPECT_EQ(dialogs.toasts.size(), 2u);
}

// The two link dialogs: the share dialog copies, the community one has a subtitle instead.
TEST_F(DashboardTest, TheShareAndCommunityDialogs) {
    model.showShareSheet();
    EXPECT_TRUE(dialogs.commonDialogs.empty());  // no root navigator yet
    dialogs.navigator = true;
    model.showShareSheet();
    model.showTelegramSheet();
    ASSERT_EQ(dialogs.commonDialogs.size(), 2u);
    const QVariantMap share = dialogs.commonDialogs[0].properties;
    EXPECT_EQ(dialogs.commonDialogs[0].content, DashboardViewModel::LINK_DIALOG);
    EXPECT_EQ(share.value("title").toString(), QStringLiteral("Share"));
    EXPECT_EQ(share.value("link").toString(), QStringLiteral("https://127.0.0.1/share"));
    EXPECT_TRUE(share.value("copying").toBool());
    // A missing key also reads as an empty string, so this holds whether the subtitle is left out
    // or set empty.
    EXPECT_EQ(share.value("subtitle").toString(), QString());
    const QVariantMap group = dialogs.commonDialogs[1].properties;
    EXPECT_EQ(group.value("title").toString(), QStringLiteral("Telegram group"));
    EXPECT_EQ(group.value("subtitle").toString(), QStringLiteral("Scan the QR code with your phone to join"));
    EXPECT_FALSE(group.value("copying").toBool());
    EXPECT_EQ(group.value("icon").toString(), QStringLiteral("send"));
}

// The provider's image, at the dialog's 168 pixels, reads back as the link it was asked for.
TEST(QrImageProvider, DrawsACodeThatReadsBackAsTheLink) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QrImageProvider provider;
    const QString links[] = {QStringLiteral("https://127.0.0.1/share"), QStringLiteral("https://127.0.0.1/g?a=1&b=é")};
    for (const QString& link : links) {
        QSize size;
        // The link goes in percent-encoded and has to be decoded before drawing: the second link
        // holds "?", "&" and a non-ASCII letter, and the code must read back as the plain text.
        const QImage image = provider.requestImage(QString::fromUtf8(QUrl::toPercentEncoding(link)), &size, QSize(168, 168));
        ASSERT_FALSE(image.isNull());
        // The size reported through the pointer must be that of the returned image, which may be
        // smaller than the one asked for.
        EXPECT_EQ(size, image.size());
        EXPECT_LE(image.width(), 168);
        const QString path = folder.filePath(QStringLiteral("qr.png"));
        ASSERT_TRUE(image.save(path));
        // Comparing with a list of one also proves that the picture holds exactly one code.
        EXPECT_EQ(readQrCodes(path), std::vector<QString>{link});
    }
}

}  // namespace dashboard_test
