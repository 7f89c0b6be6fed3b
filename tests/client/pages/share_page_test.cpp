// The share page's view model over the clipboard and launcher fakes and a real picker over the
// dialog fake: the one invite link everywhere, the hand-built Telegram address in English and
// Chinese, what copies say, and the QR card saved as a PNG that reads back to the link.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>

#include <chrono>

#include "common/async/detached.h"
#include "common/file_ext.h"
#include "pages/share/share_links.h"
#include "pages/share/share_qr_card.h"
#include "pages/share/share_view_model.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_url_launcher.h"
#include "support/harness.h"
#include "support/picker_rig.h"
#include "support/qt_printers.h"
#include "support/recording_log_sink.h"

namespace share_page_test {

// Decodes UTF-8, not Latin-1, so literals holding é, 中 or a long dash come through whole.
QString latin(const char* text) { return QString::fromUtf8(text); }

TEST(ShareLinks, InviteLinkAndUriComponents) {
    // With or without its closing slash the root gives the same link, so exactly one slash stands
    // before the query.
    EXPECT_EQ(inviteLink(latin("https://vemra.test/")), latin("https://vemra.test/?ref=app"));
    EXPECT_EQ(inviteLink(latin("https://vemra.test")), latin("https://vemra.test/?ref=app"));
    // The set left unescaped is that of JavaScript's encodeURIComponent: letters, digits and
    // -_.!~*'(). QUrl::toPercentEncoding on its defaults would also escape !*'(), so it cannot
    // stand in without exceptions. Other characters go out byte by byte in UTF-8: é takes two
    // escapes and 中 three, and a space is %20, not a plus.
    const std::pair<const char*, const char*> components[] = {
        {"a b", "a%20b"},
        {"fast, stable", "fast%2C%20stable"},
        {"é中", "%C3%A9%E4%B8%AD"},
        {"https://v.test/?ref=app&x=1#f", "https%3A%2F%2Fv.test%2F%3Fref%3Dapp%26x%3D1%23f"},
        {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
        {"+%\"", "%2B%25%22"},
    };
    for (const auto& [text, encoded] : components) {
        EXPECT_EQ(encodeUriComponent(latin(text)), latin(encoded)) << text;
    }
}

// Holds the fakes that a model works on. Tests flip their switches, such as refusing, after the
// model is built and read the results off them, so the model has to act on these very objects.
class SharePage : public ::testing::Test {
protected:
    SharePage() { rig.dialogs.navigator = true; }

    ShareViewModel::Services services() {
        return {.texts = rig.texts,
                .dialogs = rig.dialogs,
                .clipboard = clipboard,
                .launcher = launcher,
                .picker = rig.picker,
                .log = log,
                .websiteRoot = latin("https://vemra.test/"),
                .telegramShareHost = latin("share.telegram.test")};
    }
    // Gives the toast texts in the order shown and checks each one's duration on the way, so a
    // test that compares texts covers the timing too. EXPECT is needed here, because ASSERT
    // returns without a value and does not compile in a function that returns a list.
    QStringList toasts() const {
        QStringList out;
        for (const ToastRequest& toast : rig.dialogs.toasts) {
            EXPECT_EQ(toast.duration, std::chrono::milliseconds(1000));
            out << toast.text;
        }
        return out;
    }

    PickerRig rig;
    FakeClipboard clipboard;
    FakeUrlLauncher launcher;
    RecordingLogSink log;
};

TEST_F(SharePage, OneLinkIsShownCopiedOpenedAndShared) {
    ShareViewModel model(services());
    const QString link = latin("https://vemra.test/?ref=app");
    EXPECT_EQ(model.link(), link);
    const QString message = latin("I'm using Vemra VPN — fast and reliable. Give it a try: ") + link;
    EXPECT_EQ(model.message(), message);

    model.copyLink();
    model.copyMessage();
    // Comparing whole lists fixes the order and the count: one copy of the bare link, then one of
    // the message.
    EXPECT_EQ(clipboard.texts, (QStringList{link, message}));
    EXPECT_EQ(toasts(), (QStringList{latin("Copied"), latin("Copied")}));

    model.openInBrowser();
    model.openTelegramShare();
    // The browser gets the link as it is. Telegram gets it as a query value, so its own : / ? and
    // = are escaped; otherwise they could be read as part of the outer address.
    EXPECT_EQ(launcher.opened,
              (QStringList{link, latin("https://share.telegram.test/share/url?url=https%3A%2F%2Fvemra.test%2F%3Fref%3Dapp"
                                       "&text=Share%20Vemra%20VPN%20with%20friends%20and%20enjoy%20fast%2C%20stable%20"
                                       "access%20together")}));
}

TEST_F(SharePage, TelegramCarriesTheSubtitleOfTheLanguage) {
    // The language is loaded before the model is built, so the test holds whether the model reads
    // its texts at once or on use.
    rig.texts.load(latin("zh_CN"));
    ShareViewModel model(services());
    model.openTelegramShare();
    ASSERT_EQ(launcher.opened.size(), 1);
    // Only the end is compared, since the host and link part is covered in the English test. Each
    // Chinese character is three UTF-8 bytes and so three escapes.
    EXPECT_TRUE(launcher.opened[0].endsWith(
        latin("&text=%E6%8A%8A%20Vemra%20VPN%20%E5%88%86%E4%BA%AB%E7%BB%99%E6%9C%8B%E5%8F%8B%EF%BC%8C%E4%B8%80%E8%B5%B7"
              "%E7%95%85%E4%BA%AB%E7%A8%B3%E5%AE%9A%E5%BF%AB%E9%80%9F%E7%9A%84%E7%BD%91%E7%BB%9C")))
        << launcher.opened[0].toStdString();
    EXPECT_TRUE(model.message().endsWith(model.link()));
}

TEST_F(SharePage, FailedOrLateCopiesSayNothing) {
    ShareViewModel model(services());
    clipboard.refusing = true;
    model.copyLink();
    model.copyMessage();
    launcher.refusing = true;
    model.openInBrowser();
    // Two refused copies and one refused launch have run by now, and none of them may raise a
    // toast.
    EXPECT_TRUE(rig.dialogs.toasts.empty());

    clipboard.refusing = false;
    // From here the page counts as closed: a copy still reaches the clipboard, but its toast is
    // dropped.
    model.routeEnded();
    model.copyLink();
    // The single entry is the late copy; the two refused ones left no text behind.
    EXPECT_EQ(clipboard.texts, QStringList{model.link()});
    EXPECT_TRUE(rig.dialogs.toasts.empty());
}

TEST_F(SharePage, TheSavedCardReadsBackToTheLinkOnItsWhiteMargin) {
    ShareViewModel model(services());
    const QString path = QDir(rig.root.path()).filePath(latin("chosen.png"));
    // The answer has to be queued before the save starts, because the dialog fake replies from
    // this list.
    rig.dialogs.answers.push_back(path);
    ASSERT_TRUE(runTask(model.saveQrCode()));
    // The dialog is offered the download folder and a default name, yet the file is then read from
    // the chosen path, so the user's choice wins over the suggestion.
    EXPECT_EQ(rig.dialogs.asked, QStringList{latin("save ") + rig.paths.downloadDirPath() + latin(" VemraVPN-QR.png")});
    EXPECT_EQ(toasts(), QStringList{latin("QR code saved")});

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // These eight bytes are the PNG signature, so the format is proved by content and not by the
    // file's extension.
    EXPECT_TRUE(file.read(8).startsWith("\x89PNG\r\n\x1a\n"));
    // A list of one: the reader must find a single code, and its text must be the link unchanged.
    EXPECT_EQ(readQrCodes(path), std::vector<QString>{model.link()});
    // Setting the variable to a folder keeps a copy of the card to look at; unset or empty, the
    // step is skipped.
    if (const QString shots = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !shots.isEmpty()) {
        // QFile::copy does not overwrite, so a picture from an earlier run has to go first.
        QFile::remove(shots + latin("/share-saved-qr.png"));
        QFile::copy(path, shots + latin("/share-saved-qr.png"));
    }
    const QImage image(path);
    // The scale below is taken from the width alone and used on both axes, which holds only for a
    // square image.
    ASSERT_EQ(image.width(), image.height());
    // Pixels per unit of the card: an image twice as wide as SHARE_QR_CARD_SIDE gives 2.0, so the
    // checks hold at whatever scale the card is saved.
    const double unit = image.width() / double(SHARE_QR_CARD_SIDE);
    // The white margin all round the code, transparent outside the rounded corners; the code's
    // finder pattern starts right at the margin.
    const int inMargin = int(SHARE_QR_MARGIN * unit / 2);
    // Halfway into the margin at the middle of each side, well away from the rounded corners. The
    // -1 mirrors the offset, as the last pixel is width - 1.
    for (const QPoint point : {QPoint(image.width() / 2, inMargin), QPoint(inMargin, image.height() / 2),
                               QPoint(image.width() - 1 - inMargin, image.height() / 2),
                               QPoint(image.width() / 2, image.height() - 1 - inMargin)}) {
        // QColor's comparison includes alpha, so the margin has to be opaque as well as white.
        EXPECT_EQ(image.pixelColor(point), QColor(Qt::white)) << point.x() << "," << point.y();
    }
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // Rounded up to the first pixel wholly inside the code, then one further to stay clear of a
    // blended edge: a margin of 20.5 pixels gives 21 and samples 22.
    const int codeStart = int(std::ceil(SHARE_QR_MARGIN * unit));
    EXPECT_EQ(image.pixelColor(codeStart + 1, codeStart + 1), QColor(Qt::black));
}

TEST_F(SharePage, CancelFailureAndAClosedPageShowNoMessage) {
    ShareViewModel model(services());
    // Cancelled: nothing written, nothing said.
    ASSERT_TRUE(runTask(model.saveQrCode()));
    EXPECT_TRUE(QDir(rig.root.path()).entryList({latin("*.png")}, QDir::Files).isEmpty());

    // A folder that cannot be made (a file stands where it would be): only the log says so.
    const QString blocker = QDir(rig.root.path()).filePath(latin("blocker"));
    // This must succeed, or the folder below could be made after all and the save would not fail.
    ASSERT_TRUE(FileExt::safeWriteAsBytes(blocker, "x").ok());
    rig.dialogs.answers.push_back(QDir(blocker).filePath(latin("qr.png")));
    ASSERT_TRUE(runTask(model.saveQrCode()));
    // Exactly one warning also shows that the cancelled save before it logged nothing.
    ASSERT_EQ(log.warnings.size(), 1);
    EXPECT_TRUE(log.warnings[0].startsWith(latin("[Share] save QR code failed: "))) << log.warnings[0].toStdString();
    EXPECT_TRUE(rig.dialogs.toasts.empty());

    // Saved after the page closed: the file is there, the message is not.
    const QString path = QDir(rig.root.path()).filePath(latin("late.png"));
    rig.dialogs.answers.push_back(path);
    model.routeEnded();
    ASSERT_TRUE(runTask(model.saveQrCode()));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(rig.dialogs.toasts.empty());
}

TEST_F(SharePage, TheOpenerPushesTheSharePageAndTheFrameMakesOne) {
    SharePages pages(services());
    bool ended = false;
    // The page and the flag are passed as parameters, not captured: captures live in the lambda
    // object, which is gone after this statement, while a coroutine keeps its parameters in its
    // own frame. Both references point at locals of the test that outlive the call.
    detached([](SharePages& p, bool& done) -> QCoro::Task<void> {
        co_await p.open();
        done = true;
    }(pages, ended));
    ASSERT_EQ(rig.dialogs.pages.size(), 1u);
    EXPECT_EQ(rig.dialogs.pages[0].name, latin("share"));
    EXPECT_EQ(rig.dialogs.pages[0].content, ShareViewModel::PAGE);
    EXPECT_TRUE(ended);
    // The caller owns what create() returns, hence the unique_ptr. It is seen only as a QObject,
    // so the link is read through the property system.
    const std::unique_ptr<QObject> made(pages.create());
    EXPECT_EQ(made->property("link").toString(), latin("https://vemra.test/?ref=app"));
}

}  // namespace share_page_test
