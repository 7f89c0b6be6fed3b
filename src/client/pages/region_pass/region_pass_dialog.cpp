/*
 * Drives the access-code dialog from entering a code to the region decision. A submit redeems the
 * code, stores the expiry and then asks for the decision; once an expiry is stored, later submits
 * only ask again. Errors are kept as text keys and turned into words when read, from the same
 * table as the labels. The busy flag keeps submits from overlapping and blocks cancelling, and
 * after each wait the coroutine confirms that the model still exists and is shown before it
 * touches any state.
 */
#include "pages/region_pass/region_pass_dialog.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QPointer>

#include <array>

#include "common/async/detached.h"
#include "l10n/copy_table.h"
#include "l10n/date_format.h"

namespace {

using copy_table::CopyRow;
// English, Simplified Chinese, Traditional Chinese, Japanese, Russian, Persian.
const std::array REGION_PASS_TEXTS{
    CopyRow{"title", {"Temporary access code", "临时通行码", "臨時通行碼", "一時アクセスコード", "Временный код доступа", "کد دسترسی موقت"}},
    CopyRow{"description",
            {"Enter the code you received to request temporary access in this region.", "输入获得的通行码，申请临时地区访问授权。",
             "輸入取得的通行碼，申請臨時地區存取授權。", "受け取ったコードを入力して、この地域での一時アクセスを申請します。",
             "Введите полученный код для временного доступа в этом регионе.",
             "کد دریافتی را برای درخواست دسترسی موقت در این منطقه وارد کنید."}},
    CopyRow{"code", {"Access code", "通行码", "通行碼", "アクセスコード", "Код доступа", "کد دسترسی"}},
    CopyRow{"submit", {"Verify", "验证", "驗證", "確認", "Проверить", "تأیید"}},
    CopyRow{"recheck", {"Check again", "重新检查", "重新檢查", "再確認", "Проверить снова", "بررسی دوباره"}},
    CopyRow{"checking", {"Checking", "正在检查", "正在檢查", "確認中", "Проверка", "در حال بررسی"}},
    CopyRow{"expiry", {"Valid until", "有效至", "有效至", "有効期限", "Действует до", "معتبر تا"}},
    CopyRow{"invalid",
            {"The code is invalid, expired or already used.", "通行码无效、已到期或已用完。", "通行碼無效、已到期或已用完。",
             "コードが無効、期限切れ、または使用済みです。", "Код недействителен, истёк или уже использован.", "کد نامعتبر، منقضی یا مصرف شده است."}},
    CopyRow{"limited",
            {"Too many attempts. Please try again later.", "操作过于频繁，请稍后再试。", "操作過於頻繁，請稍後再試。",
             "試行回数が多すぎます。しばらくしてから再試行してください。", "Слишком много попыток. Попробуйте позже.",
             "تلاشها بیش از حد است. بعداً دوباره امتحان کنید."}},
    CopyRow{"disabled",
            {"Code redemption is currently unavailable.", "当前未开放通行码兑换。", "目前未開放通行碼兌換。", "現在コードの引き換えは利用できません。",
             "Активация кодов сейчас недоступна.", "فعالسازی کد فعلاً در دسترس نیست."}},
    CopyRow{"unavailable",
            {"Could not complete the request. Please try again later.", "暂时无法完成，请稍后重试。", "暫時無法完成，請稍後重試。",
             "完了できませんでした。後でもう一度お試しください。", "Не удалось завершить запрос. Попробуйте позже.", "درخواست کامل نشد. بعداً دوباره تلاش کنید."}},
    CopyRow{"denied",
            {"Authorization saved, but this region is still restricted. Contact support.", "授权已保存，但当前仍受地区限制。请联系支持。",
             "授權已儲存，但目前仍受地區限制。請聯絡支援。", "許可を保存しましたが、地域制限が残っています。サポートにお問い合わせください。",
             "Разрешение сохранено, но регион всё ещё ограничен. Обратитесь в поддержку.",
             "مجوز ذخیره شد، اما محدودیت منطقه هنوز برقرار است. با پشتیبانی تماس بگیرید."}},
    CopyRow{"unconfirmed",
            {"Access could not be confirmed. Please check again.", "尚未确认访问权限，请重新检查。", "尚未確認存取權限，請重新檢查。",
             "アクセスを確認できませんでした。再確認してください。", "Доступ пока не подтверждён. Проверьте снова.",
             "دسترسی هنوز تأیید نشده است. دوباره بررسی کنید."}},
};

// The error key of a refused redemption.
QString refusalKey(qint64 code) {
    // The result is a key into the text table, not a text: 429 gives "limited", which error()
    // later looks up for the locale. Codes without their own case, such as 500, share the general
    // "unavailable".
    switch (code) {
    case 403:
        return QStringLiteral("disabled");
    case 422:
        return QStringLiteral("invalid");
    case 429:
        return QStringLiteral("limited");
    default:
        return QStringLiteral("unavailable");
    }
}

}  // namespace

QString regionPassCopy(const QString& key, const QString& locale) {
    // Holds the bytes that constData() points to for as long as the lookup runs.
    const QByteArray name = key.toLatin1();
    return copy_table::lookup(REGION_PASS_TEXTS, name.constData(),
                              copy_table::sixLanguage(locale, copy_table::Traditional::scriptOrTaiwanHongKongMacau));
}

RegionPassDialogModel::RegionPassDialogModel(Services services, QObject* parent) : PageViewModel(parent), _s(std::move(services)) {}

void RegionPassDialogModel::setCode(const QString& code) {
    // Setting the same text again emits nothing, so a field bound in both directions does not keep
    // notifying itself.
    if (_code != code) {
        _code = code;
        emit changed();
    }
}

void RegionPassDialogModel::setError(const QString& key) {
    if (_error != key) {
        _error = key;
        emit changed();
    }
}

QString RegionPassDialogModel::expiryText() const {
    if (!_expiresAt) {
        return {};
    }
    // The stored value is in Unix seconds and is shown in the device's time zone. If the locale
    // has no date format, the ISO form such as 2030-05-01 stands in, so the line is never left
    // without a date.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(*_expiresAt).toLocalTime();
    const QString date = date_format::format(_s.locale, instant, date_format::DateShape::date).value_or(instant.date().toString(Qt::ISODate));
    const QString time = QLocale(_s.locale).toString(instant.time(), QLocale::ShortFormat);
    return copy("expiry") + u' ' + date + u' ' + time;
}

QString RegionPassDialogModel::mainText() const {
    // Busy is tested first, so a repeated check after a redemption reads "checking" and not
    // "recheck".
    return copy(_busy ? QStringLiteral("checking") : redeemed() ? QStringLiteral("recheck") : QStringLiteral("submit"));
}

void RegionPassDialogModel::submit() {
    if (_busy || !shown()) {
        return;
    }
    // A QCoro task starts running at once, so _submit() has set _busy before this call returns and
    // a second press is turned away.
    detached(_submit());
}

void RegionPassDialogModel::cancel() {
    // While a request runs, its outcome decides what happens next, so the dialog cannot be
    // cancelled in between.
    if (!_busy && shown()) {
        emit closeRequested(false);
    }
}

QCoro::Task<void> RegionPassDialogModel::_submit() {
    // Lives in the coroutine's own frame and turns null when the model is destroyed, so it can be
    // tested after a wait when `this` may be gone.
    QPointer<RegionPassDialogModel> self(this);
    _busy = true;
    _error.clear();
    emit changed();
    QString error;
    bool granted = false;
    try {
        bool recheck = true;
        // A stored expiry means the code was already accepted. Redeeming it again could be refused
        // as used, so a retry after "denied" or "unconfirmed" goes straight to the region check.
        if (!_expiresAt) {
            auto redeeming = _s.redeem(_code);
            const GwResult result = co_await std::move(redeeming);
            if (!self || !shown()) {
                co_return;
            }
            // A refusal leaves the expiry empty and skips the region check, so the user can
            // correct the code and submit again.
            if (result.code != 0) {
                error = refusalKey(result.code);
                recheck = false;
            } else {
                // A reply that is no object, or lacks the field, becomes JSON null and fails the
                // integer test below. A number sent as a string fails it as well.
                const Json expiresAt = result.data.is_object() ? result.data.value("expires_at", Json()) : Json();
                if (!expiresAt.is_number_integer()) {
                    error = QStringLiteral("unavailable");
                    recheck = false;
                } else {
                    // From here redeemed() is true. The signal goes out before the next wait, so
                    // the page can show the expiry and an emptied field while the region check is
                    // still running.
                    _code.clear();
                    _expiresAt = expiresAt.get<qint64>();
                    emit changed();
                }
            }
        }
        if (recheck) {
            auto checking = _s.recheck();
            const RegionAccessDecision decision = co_await std::move(checking);
            if (!self || !shown()) {
                co_return;
            }
            // Only "allow" closes the dialog. "deny" and every other verdict set an error and keep
            // the expiry, which leaves the main button as a recheck.
            if (decision.verdict == QStringLiteral("allow")) {
                granted = true;
            } else {
                error = decision.verdict == QStringLiteral("deny") ? QStringLiteral("denied") : QStringLiteral("unconfirmed");
            }
        }
    } catch (...) {
        // A failure can also arrive after the dialog has gone, so the same test is needed before
        // leaving the handler for the member writes below.
        if (!self || !shown()) {
            co_return;
        }
        error = QStringLiteral("unavailable");
    }
    // Busy and error change together under one signal, so the page never sees an idle state with
    // the previous error.
    _busy = false;
    _error = error;
    emit changed();
    // Closing comes last: nothing touches the model after the signal, so its receiver may tear the
    // dialog down.
    if (granted) {
        emit closeRequested(true);
    }
}
