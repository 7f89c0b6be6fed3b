/*
 * Checks the rules that turn an order check into a page phase and a banner, the match on return
 * addresses, and the QR code drawn for payment. The first two tests are tables in the order of
 * use: a JSON answer plus the state known before becomes an OrderCheck, which is judged into a
 * phase, and the judged state picks the banner. The last test draws an address and reads it back
 * with ZXing.
 */
#include <gtest/gtest.h>

// Texts as UTF-8, as the client reads them: one form of the library's inline text() per program.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "pages/store/payment_rules.h"
#include "widgets/qr_code.h"

namespace payment_rules_test {

using namespace payment_rules;

std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }
constexpr std::nullopt_t NONE = std::nullopt;

TEST(PaymentRules, ReadsTheStatusAndStateOfACheck) {
    struct Case {
        Json data;
        std::optional<QString> before;
        OrderCheck read;
    };
    // The integer 3 and the string "4" are read as a status, while " 4", "x4", 3.0, true and 2^64
    // - 1 give none. An object replaces the earlier state even when it names none, and so does a
    // bare number; a bare string or null keeps it.
    const Case cases[] = {
        {Json{{"status", 3}, {"payment_state", "paid"}}, NONE, {text("paid"), 3}},
        {Json{{"status", "4"}}, text("pending"), {NONE, 4}},
        {Json{{"status", "x4"}, {"payment_state", nullptr}}, text("pending"), {NONE, NONE}},
        {Json{{"status", " 4"}}, NONE, {NONE, NONE}},
        {Json{{"status", 3.0}}, NONE, {NONE, NONE}},
        {Json{{"status", true}, {"payment_state", 7}}, NONE, {text("7"), NONE}},
        {Json{{"status", 18446744073709551615ULL}}, NONE, {NONE, NONE}},
        {Json(3), text("paid"), {NONE, 3}},
        {Json("3"), text("paid"), {text("paid"), NONE}},
        {Json(), text("pending"), {text("pending"), NONE}},
        {Json::array({3}), NONE, {NONE, NONE}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readOrderCheck(c.data, c.before), c.read) << c.data.dump();
    }
}

TEST(PaymentRules, JudgesWhereTheCheckLeavesThePage) {
    struct Case {
        OrderCheck check;
        PaymentPhase phase;
        std::optional<QString> state;
        PaymentBanner banner;
    };
    // A named state outranks the status: refunded with 3 stops the page although 3 alone settles
    // it. Without a state, status 2 fills in canceled, which is why the state after judging is
    // compared too. An unknown state such as xyz counts as received but shows the review banner.
    const Case cases[] = {
        {{NONE, 3}, PaymentPhase::settled, NONE, PaymentBanner::none},
        {{text("delivered"), 4}, PaymentPhase::settled, text("delivered"), PaymentBanner::received},
        {{text("paid"), 3}, PaymentPhase::received, text("paid"), PaymentBanner::received},
        {{text("delivered"), 1}, PaymentPhase::received, text("delivered"), PaymentBanner::received},
        {{NONE, 2}, PaymentPhase::stopped, text("canceled"), PaymentBanner::canceled},
        {{text("failed"), 0}, PaymentPhase::stopped, text("failed"), PaymentBanner::canceled},
        {{text("refunded"), 3}, PaymentPhase::stopped, text("refunded"), PaymentBanner::refunded},
        {{text("refund_pending"), 1}, PaymentPhase::stopped, text("refund_pending"), PaymentBanner::review},
        {{text("review"), NONE}, PaymentPhase::stopped, text("review"), PaymentBanner::review},
        {{text("xyz"), 1}, PaymentPhase::received, text("xyz"), PaymentBanner::review},
        {{text("pending"), 0}, PaymentPhase::awaiting, text("pending"), PaymentBanner::none},
        {{text("creating"), NONE}, PaymentPhase::awaiting, text("creating"), PaymentBanner::none},
        {{NONE, NONE}, PaymentPhase::awaiting, NONE, PaymentBanner::none},
    };
    for (const Case& c : cases) {
        const CheckVerdict verdict = judgeOrderCheck(c.check);
        SCOPED_TRACE(c.check.paymentState.value_or(QStringLiteral("none")).toStdString());
        EXPECT_EQ(verdict.phase, c.phase);
        EXPECT_EQ(verdict.check.paymentState, c.state);
        EXPECT_EQ(paymentBanner(verdict.check.paymentState), c.banner);
    }
    // Polling runs from the start whatever the checkout said.
    EXPECT_EQ(openingPhase(NONE), PaymentPhase::awaiting);
    // The same state in a later check gives stopped, as the table above shows.
    EXPECT_EQ(openingPhase(text("review")), PaymentPhase::received);
}

TEST(PaymentRules, TheReturnMatcherIsAPlainSearch) {
    // A match inside a query counts, and #/orders matches because it contains #/order. A plain
    // /order without a closing slash does not, and upper case does not either.
    const std::pair<const char*, bool> cases[] = {
        {"https://shop.test/#/order", true},         {"https://shop.test/user/order/T1", true},
        {"https://pay.test/checkout?x=/order/", true}, {"https://shop.test/#/orders", true},
        {"https://shop.test/order", false},            {"https://pay.test/#/ORDER", false},
        {"", false},
    };
    for (const auto& [address, matches] : cases) {
        EXPECT_EQ(isOrderReturnAddress(QString::fromUtf8(address)), matches) << address;
    }
}

// The drawn code reads back as exactly the address, in whole-pixel modules on white.
TEST(PaymentRules, TheQrCodeDecodesToThePaymentAddress) {
    const QString address = QStringLiteral("https://pay.vemra.test/checkout/T1?token=a%2Fb&amount=12.05");
    const QImage image = qrCodeImage(address, 240).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.width(), 240);
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    // QImage pads rows to a multiple of four bytes, so the real row length is passed: a width of
    // 237 takes 240 bytes, and a reader assuming 237 would see a skewed code. The view only points
    // at the pixels, so the image must outlive it.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(QString::fromStdString(result.text()), address);
}

}  // namespace payment_rules_test
