/*
 * Reads the loosely typed data of a sign-in refusal into plain values and looks up the screen's
 * own texts. Members go through textOf, so numbers, strings and nulls are handled alike, and data
 * of an unexpected shape gives an empty or default result. The texts come from one table indexed
 * by LoginText.
 */
#include "pages/login/login_rules.h"

#include <array>

#include "l10n/copy_table.h"

namespace {

using copy_table::CopyRow;
// English, Simplified Chinese, (no Traditional: the prefix rule reads Chinese for both),
// Japanese, Russian, (no Persian: it reads English). In LoginText order.
const std::array LOGIN_TEXTS{
    CopyRow{"freeTrial", {"Free trial (Guest)", "免费试用（访客模式）", "", "無料体験（ゲスト）", "Бесплатно (Гость)", ""}},
    CopyRow{"guestUnavailable",
            {"Guest mode unavailable", "访客模式暂不可用", "", "ゲストモードは利用できません", "Гостевой режим недоступен", ""}},
    CopyRow{"clockSkew",
            {"Device clock is wrong: turn on automatic date & time, then try again",
             "设备时间不正确: 请打开系统的自动设置日期和时间后重试", "",
             "端末の時刻がずれています: 日付と時刻の自動設定をオンにしてください",
             "Часы устройства неверны: включите автоматическую дату и время", ""}},
    CopyRow{"localStoreFailure",
            {"Local storage unavailable: restart the app and try again", "本机存储不可用: 请重启应用后重试", "",
             "ローカル保存に失敗しました: アプリを再起動してください", "Локальное хранилище недоступно: перезапустите приложение",
             ""}},
    CopyRow{"deviceLimitTitle",
            {"Device limit reached", "设备数已达上限", "", "デバイス数が上限", "Достигнут лимит устройств", ""}},
    CopyRow{"deviceLimitSentence",
            {"This account uses {0} devices. Pick one to sign out so you can log in here:",
             "此账号已授权 {0} 台设备。选择一台退出，即可在本机登录：", "", "この account は {0} 台使用中。1台をログアウトして本機で利用：",
             "Аккаунт использует {0} устр. Выберите одно для выхода:", ""}},
    CopyRow{"deviceSignOut", {"Sign out", "退出此设备", "", "ログアウト", "Выйти", ""}},
    CopyRow{"deviceCancel", {"Cancel", "取消", "", "キャンセル", "Отмена", ""}},
};

// A missing member and a null one both come out empty, so callers need one test for either.
QString memberText(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? QString() : login_rules::textOf(*found);
}

}  // namespace

namespace login_rules {

QString textOf(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Written on one line without indentation. Invalid UTF-8 inside a nested string is replaced,
    // where the default handler would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<qint64> purgeAtOf(const Json& data) {
    if (!data.is_object() || !data.contains("purge_at")) {
        return std::nullopt;
    }
    bool ok = false;
    // Going through text accepts both 1700000000 and "1700000000"; 1.5, null or a word fails the
    // parse and gives none.
    const qint64 purgeAt = textOf(data.at("purge_at")).toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(purgeAt) : std::nullopt;
}

DeviceLimit deviceLimitOf(const Json& data) {
    DeviceLimit limit;
    if (!data.is_object()) {
        limit.count = QStringLiteral("0");
        return limit;
    }
    const auto devices = data.find("devices");
    if (devices != data.end() && devices->is_array()) {
        for (const Json& device : *devices) {
            if (!device.is_object()) {
                continue;
            }
            const QString name = memberText(device, "device_name");
            const QString platform = memberText(device, "platform");
            // With "device_name" null and "platform" "ios", the title is "ios" and the subtitle is
            // "ios" followed by the two spaces.
            limit.devices.push_back(DeviceRow{
                .title = name.isEmpty() ? platform : name,
                .subtitle = platform + QStringLiteral("  ") + memberText(device, "last_seen_at"),
                .installId = memberText(device, "install_id"),
            });
        }
    }
    const auto max = data.find("max");
    // A "max" of 5 gives "5". When it is missing or null, the rows kept above are counted, so two
    // maps and one stray number in "devices" give "2".
    limit.count = max != data.end() && !max->is_null() ? textOf(*max) : QString::number(limit.devices.size());
    return limit;
}

QString loginText(LoginText text, const QString& locale) {
    // The enum value is the row index, so a text added to or moved in LoginText needs the same
    // change in LOGIN_TEXTS.
    return copy_table::textOf(LOGIN_TEXTS.at(std::size_t(text)), copy_table::prefixLanguage(locale));
}

}  // namespace login_rules
