/*
 * Words the free-session limit in one of six languages and turns it into a dialog request. A
 * locale is reduced to a language tag, and the tag picks the table column at each lookup. The body
 * and the warning are two fragments with a formatted duration between them; the fragments and unit
 * words carry their own spaces, so the code adds none. The dialog's answer comes back as a string,
 * which choiceOf() maps to a choice.
 */
#include "pages/session_limit/session_limit_copy.h"

#include <array>

#include "l10n/app_localizations.h"

namespace {

using copy_table::CopyLanguage;
using copy_table::CopyRow;

// Texts in copy-table order: English, Chinese, Traditional Chinese, Japanese, Russian, Persian.
const std::array<CopyRow, 15> TEXTS{{
    {"title",
     {"Free session ended", "免费连接时长已用完", "免費連線時長已用完", "無料接続の時間が終了しました",
      "Бесплатный сеанс завершён", "زمان اتصال رایگان تمام شد"}},
    {"close", {"Close", "关闭", "關閉", "閉じる", "Закрыть", "بستن"}},
    {"upgrade", {"Upgrade", "升级会员", "升級會員", "アップグレード", "Подписка", "ارتقا"}},
    {"reconnect", {"Reconnect", "重新连接", "重新連線", "再接続", "Подключиться", "اتصال دوباره"}},
    {"upsell",
     {"Upgrade to stay connected with no time limit.", "升级会员后连接不再限时。", "升級會員後連線不再限時。",
      "アップグレードすると接続時間の制限がなくなります。", "С подпиской ограничения по времени нет.",
      "با ارتقای حساب، محدودیت زمان اتصال برداشته میشود."}},
    {"bodyBefore",
     {"Free accounts can stay connected for up to ", "免费账号每次最多连续连接 ", "免費帳號每次最多連續連線 ",
      "無料アカウントの連続接続は最長", "Бесплатный аккаунт может быть подключён не дольше ", "حساب رایگان حداکثر "}},
    {"bodyAfter",
     {" at a time, so you have been disconnected. Reconnect to continue.", "，已为你自动断开。重新连接即可继续使用。",
      "，已為你自動中斷。重新連線即可繼續使用。",
      "です。接続を自動的に切断しました。再接続すると引き続きご利用いただけます。",
      " подряд, поэтому подключение разорвано. Подключитесь снова, чтобы продолжить.",
      " پیوسته متصل میماند و اتصال شما قطع شد. برای ادامه دوباره وصل شوید."}},
    {"warnBefore",
     {"Your free session ends in ", "免费连接将在 ", "免費連線將在 ", "無料接続はあと",
      "Бесплатный сеанс завершится через ", "اتصال رایگان تا "}},
    // English and Russian say nothing after the duration.
    {"warnAfter", {"", " 后自动断开", " 後自動中斷", "で自動的に切断されます", "", " دیگر قطع میشود"}},
    {"hour", {" hour", " 小时", " 小時", "時間", " ч", " ساعت"}},
    {"hours", {" hours", " 小时", " 小時", "時間", " ч", " ساعت"}},
    {"minute", {" minute", " 分钟", " 分鐘", "分", " мин", " دقیقه"}},
    {"minutes", {" minutes", " 分钟", " 分鐘", "分", " мин", " دقیقه"}},
}};

constexpr qint64 HOUR = 3600;
constexpr qint64 MINUTE = 60;

}  // namespace

SessionLimitCopy SessionLimitCopy::forLocale(const QString& locale) {
    // Done first so that both spellings meet the same prefixes: "zh-Hant-TW" becomes "zh_Hant_TW"
    // and matches "zh_Hant".
    const QString name = QString(locale).replace(u'-', u'_');
    const auto starts = [&name](const char* prefix) { return name.startsWith(QLatin1String(prefix)); };
    // These must come before the loop, whose plain "zh" would match them as well. "zh-HK" ends as
    // "zh_TW" here, while "zh_Hans_CN" falls through to "zh".
    if (starts("zh_TW") || starts("zh_HK") || starts("zh_MO") || starts("zh_Hant")) {
        return {QStringLiteral("zh_TW")};
    }
    // Prefixes are enough, so "ru_RU" gives "ru". The match is case-sensitive, and an empty locale
    // falls to English.
    for (const char* language : {"zh", "ja", "ru", "fa"}) {
        if (starts(language)) {
            return {QString::fromLatin1(language)};
        }
    }
    return {QStringLiteral("en")};
}

SessionLimitCopy SessionLimitCopy::current(const AppLocalizations& texts) { return forLocale(texts.locale()); }

// `language` is a public field and may hold anything; a tag not matched exactly here reads the
// English column.
copy_table::CopyLanguage SessionLimitCopy::table() const {
    if (language == QLatin1String("zh")) {
        return CopyLanguage::chinese;
    }
    if (language == QLatin1String("zh_TW")) {
        return CopyLanguage::traditionalChinese;
    }
    if (language == QLatin1String("ja")) {
        return CopyLanguage::japanese;
    }
    if (language == QLatin1String("ru")) {
        return CopyLanguage::russian;
    }
    if (language == QLatin1String("fa")) {
        return CopyLanguage::persian;
    }
    return CopyLanguage::english;
}

// The key strings in these getters must equal the row keys in TEXTS; the compiler does not check
// them.
QString SessionLimitCopy::title() const { return copy_table::lookup(TEXTS, "title", table()); }
QString SessionLimitCopy::close() const { return copy_table::lookup(TEXTS, "close", table()); }
QString SessionLimitCopy::upgrade() const { return copy_table::lookup(TEXTS, "upgrade", table()); }
QString SessionLimitCopy::reconnect() const { return copy_table::lookup(TEXTS, "reconnect", table()); }
QString SessionLimitCopy::upsellLine() const { return copy_table::lookup(TEXTS, "upsell", table()); }

QString SessionLimitCopy::duration(qint64 seconds) const {
    // A negative duration counts as 0, which comes out as "0 minutes" in English.
    const qint64 value = std::max<qint64>(0, seconds);
    // The lower bound is needed because 0 is also a multiple of HOUR. 7200 gives "2 hours", while
    // 5400 is no whole number of hours and gives "90 minutes".
    if (value >= HOUR && value % HOUR == 0) {
        const qint64 hours = value / HOUR;
        // Only 1 takes the singular row; languages without the distinction repeat the same word in
        // both rows.
        return QString::number(hours) + copy_table::lookup(TEXTS, hours == 1 ? "hour" : "hours", table());
    }
    // Rounds up: 90 seconds give (90 + 59) / 60 = 2 minutes, and 3601 give 61 minutes.
    const qint64 minutes = (value + MINUTE - 1) / MINUTE;
    return QString::number(minutes) + copy_table::lookup(TEXTS, minutes == 1 ? "minute" : "minutes", table());
}

// For 3600 the English text starts "Free accounts can stay connected for up to 1 hour at a time".
QString SessionLimitCopy::body(qint64 limitSeconds) const {
    return copy_table::lookup(TEXTS, "bodyBefore", table()) + duration(limitSeconds) +
           copy_table::lookup(TEXTS, "bodyAfter", table());
}

QString SessionLimitCopy::warning(Millis remaining) const {
    // The division cuts down: 299,000 ms give 4 minutes. Under a minute, or already past the end,
    // still reads as 1. Passing whole minutes on keeps duration() from rounding up again, and 60
    // of them become "1 hour".
    const qint64 minutes = std::max<qint64>(1, remaining.count() / 60'000);
    return copy_table::lookup(TEXTS, "warnBefore", table()) + duration(minutes * MINUTE) +
           copy_table::lookup(TEXTS, "warnAfter", table());
}

namespace SessionLimitNoticeDialog {

// Without `upsell` the upsell line and the upgrade label are passed as empty strings; the property
// keys stay the same either way.
CommonDialogRequest request(const SessionLimitCopy& copy, qint64 limitSeconds, bool upsell) {
    return CommonDialogRequest{
        .content = CONTENT,
        .properties = {{QStringLiteral("title"), copy.title()},
                       {QStringLiteral("message"), copy.body(limitSeconds)},
                       {QStringLiteral("upsellLine"), upsell ? copy.upsellLine() : QString()},
                       {QStringLiteral("reconnectText"), copy.reconnect()},
                       {QStringLiteral("upgradeText"), upsell ? copy.upgrade() : QString()},
                       {QStringLiteral("closeText"), copy.close()}},
        .dismissible = true,
    };
}

// The strings must match what the dialog closes with, exactly and in lower case. A dismissed
// dialog or an unknown answer counts as close, so neither can start a reconnect or an upgrade.
Choice choiceOf(const std::optional<QVariant>& answer) {
    const QString text = answer ? answer->toString() : QString();
    if (text == QLatin1String("reconnect")) {
        return Choice::reconnect;
    }
    if (text == QLatin1String("upgrade")) {
        return Choice::upgrade;
    }
    return Choice::close;
}

}  // namespace SessionLimitNoticeDialog
