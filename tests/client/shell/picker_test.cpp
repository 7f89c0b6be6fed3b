/*
 * Runs Picker against fake dialogs and real files in a temporary folder: reading an address from a
 * QR image, picking a file and saving one. A test queues the paths the dialogs will answer with,
 * runs the task and checks the Result, the files on disk and the dialogs that were asked for. A
 * dialog without a queued answer counts as cancelled, which gives a success without data and not
 * an error. The QR images are drawn here with libqrencode, so no image files are needed.
 */
#include "shell/picker.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <qrencode.h>

#include "support/harness.h"
#include "support/picker_rig.h"

namespace {

// Pixels per QR module and modules of quiet zone around the code.
constexpr int MODULE_PIXELS = 6;
constexpr int QUIET_MODULES = 4;

// Writes a PNG holding the QR code of `text`.
void writeQrPng(const QString& path, const QByteArray& text) {
    // Version 0 lets the library choose the smallest size that fits, and the last argument keeps
    // upper and lower case apart, so the text can come back unchanged.
    QRcode* code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    // The quiet zone counts on both sides: a code 25 modules wide gives (25 + 2 * 4) * 6 = 198
    // pixels.
    const int side = (code->width + 2 * QUIET_MODULES) * MODULE_PIXELS;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit says whether a module is dark; the others hold details of the
            // symbol, so the byte can't be tested as a whole.
            if ((code->data[y * code->width + x] & 1) != 0) {
                for (int dy = 0; dy < MODULE_PIXELS; ++dy) {
                    for (int dx = 0; dx < MODULE_PIXELS; ++dx) {
                        // Paints one module as a 6 by 6 block. Module (0, 0) starts at pixel 24,
                        // just inside the quiet zone.
                        image.setPixel((x + QUIET_MODULES) * MODULE_PIXELS + dx, (y + QUIET_MODULES) * MODULE_PIXELS + dy,
                                       qRgb(0, 0, 0));
                    }
                }
            }
        }
    }
    // Freed before the assertion below, which returns from the function when it fails.
    QRcode_free(code);
    ASSERT_TRUE(image.save(path, "PNG"));
}

// The file is closed when the function returns, so its bytes are on disk for the picker to read.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The marker keeps a file that can't be opened apart from an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class PickerTest : public testing::Test, protected PickerRig {
protected:
    QString at(const QString& name) const { return root.filePath(name); }
};

TEST_F(PickerTest, ReadsTheUrlOfAQrCode) {
    writeQrPng(at(QStringLiteral("sub.png")), "https://sub.test/x");
    dialogs.answers = {at(QStringLiteral("sub.png"))};

    const auto result = runTask(picker.pickerConfigQRCode());

    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isSuccess());
    EXPECT_EQ(result->data, QStringLiteral("https://sub.test/x"));
    // The fake records each request as text, here the kind of dialog and the folder it starts in.
    EXPECT_EQ(dialogs.asked, QStringList{QStringLiteral("image ") + folders.downloads});
}

TEST_F(PickerTest, RefusesImagesWithoutAnAddressCode) {
    writeQrPng(at(QStringLiteral("hello.png")), "hello");
    QImage blank(120, 120, QImage::Format_Grayscale8);
    blank.fill(255);
    ASSERT_TRUE(blank.save(at(QStringLiteral("blank.png"))));
    writeFile(at(QStringLiteral("text.png")), "not an image");

    // In order: a readable code that is no address, an image without a code, a file that is no
    // image, and a path that doesn't exist. All four must give the same message.
    for (const char* name : {"hello.png", "blank.png", "text.png", "missing.png"}) {
        dialogs.answers = {at(QString::fromLatin1(name))};
        const auto result = runTask(picker.pickerConfigQRCode());
        ASSERT_TRUE(result) << name;
        EXPECT_FALSE(result->isSuccess()) << name;
        EXPECT_EQ(result->message, QStringLiteral("Please upload a valid QR code")) << name;
    }
}

TEST_F(PickerTest, CancelledDialogsAnswerNone) {
    // No answers are queued, so all three dialogs are cancelled.
    const auto qr = runTask(picker.pickerConfigQRCode());
    const auto file = runTask(picker.pickerFile());
    const auto saved = runTask(picker.saveFile(QStringLiteral("a.yaml"), "x"));
    ASSERT_TRUE(qr && file && saved);
    EXPECT_EQ(*qr, Result<QString>::success(std::nullopt));
    EXPECT_TRUE(file->isSuccess());
    EXPECT_FALSE(file->data);
    EXPECT_EQ(*saved, Result<QString>::success(std::nullopt));
}

TEST_F(PickerTest, PicksAndSavesFiles) {
    writeFile(at(QStringLiteral("profile.yaml")), "proxies: []\n");
    // Two answers, because the file is picked twice: once with its content and once, through the
    // false argument, without it.
    dialogs.answers = {at(QStringLiteral("profile.yaml")), at(QStringLiteral("profile.yaml"))};
    const auto withData = runTask(picker.pickerFile());
    const auto withoutData = runTask(picker.pickerFile(false));
    ASSERT_TRUE(withData && withoutData);
    ASSERT_TRUE(withData->data);
    EXPECT_TRUE(*withData->data == (PickedFile{QStringLiteral("profile.yaml"), at(QStringLiteral("profile.yaml")),
                                              QByteArray("proxies: []\n")}));
    EXPECT_EQ(withoutData->data->bytes, std::nullopt);

    dialogs.answers = {at(QStringLiteral("out/saved.zip"))};
    const auto saved = runTask(picker.saveFile(QStringLiteral("backup.zip"), "zip bytes"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->data, at(QStringLiteral("out/saved.zip")));
    EXPECT_EQ(readAll(at(QStringLiteral("out/saved.zip"))), QByteArray("zip bytes"));
    // The save dialog starts in the downloads folder and offers the name passed to saveFile, while
    // the chosen path decides where the bytes go.
    EXPECT_EQ(dialogs.asked.last(), QStringLiteral("save ") + folders.downloads + QStringLiteral(" backup.zip"));
}

// saveFileWithPath takes over the file it is given: after a save the content is at the chosen path
// and the source is gone, and after a cancel the source is gone too.
TEST_F(PickerTest, SaveWithPathDeletesTheGivenFileEitherWay) {
    const QString exported = at(QStringLiteral("temp1"));
    writeFile(exported, "log lines");
    dialogs.answers = {at(QStringLiteral("chosen.log"))};
    const auto chosen = runTask(picker.saveFileWithPath(QStringLiteral("VemraClient_2025-03-04.log"), exported));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->data, at(QStringLiteral("chosen.log")));
    EXPECT_EQ(readAll(at(QStringLiteral("chosen.log"))), QByteArray("log lines"));
    EXPECT_FALSE(QFileInfo::exists(exported));

    // The first call deleted the file, so it is written again. The only queued answer is used up,
    // which makes this second dialog a cancelled one.
    writeFile(exported, "log lines");
    const auto cancelled = runTask(picker.saveFileWithPath(QStringLiteral("x.log"), exported));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, Result<QString>::success(std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(exported));
}

}  // namespace
