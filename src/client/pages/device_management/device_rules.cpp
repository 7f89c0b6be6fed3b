/*
 * Turns the back end's loosely typed device maps into rows of ready-made display text, and holds
 * the page's own translations. Each field is read through valueText(), which makes missing and
 * null values empty, and is then cleaned for display or replaced by a translated fallback. Nothing
 * here keeps state; the language is passed into every text lookup.
 */
#include "pages/device_management/device_rules.h"

#include <array>

#include "common/string_extension.h"
#include "gateway/endpoint.h"

namespace device_rules {
namespace {

using copy_table::CopyLanguage;
using copy_table::CopyRow;

// English, Chinese (Simplified and Traditional alike), Japanese, Russian; the prefix rule never
// picks the Traditional or Persian column, which read English. "count" and "confirm" are the
// pieces around a number or a name.
constexpr std::array<CopyRow, 20> TEXTS{{
    {"title", {"Devices", "设备管理", "", "デバイス管理", "Устройства", ""}},
    {"empty", {"No devices", "暂无设备", "", "端末なし", "Нет устройств", ""}},
    {"failed", {"Failed to load", "加载失败", "", "読み込み失敗", "Ошибка загрузки", ""}},
    {"retry", {"Retry", "重试", "", "再試行", "Повтор", ""}},
    {"device", {"Device", "设备", "", "端末", "Устройство", ""}},
    {"unknown", {"Unknown", "未知", "", "不明", "Неизвестно", ""}},
    {"ip", {"IP", "IP", "", "IP", "IP", ""}},
    {"location", {"Location", "位置", "", "場所", "Местоположение", ""}},
    {"badge", {"This device", "本机", "", "本機", "Текущее", ""}},
    {"signOut", {"Sign out", "退出", "", "ログアウト", "Выйти", ""}},
    {"thisDevice", {"this device", "该设备", "", "この端末", "устройство", ""}},
    {"dialogTitle", {"Sign out this device?", "退出此设备?", "", "ログアウトしますか?", "Выйти на этом устройстве?", ""}},
    {"dialogCurrent",
     {"This is the current device; you will need to log in again here.", "这是当前设备，退出后本机需要重新登录。", "",
      "現在の端末です。再ログインが必要になります。", "Это текущее устройство; потребуется повторный вход.", ""}},
    {"dialogOther",
     {" will be signed out and must log in again to use.", " 将被登出，需要重新登录才能再次使用。", "", " はログアウトされます。",
      " будет отключено.", ""}},
    {"cancel", {"Cancel", "取消", "", "キャンセル", "Отмена", ""}},
    {"signedOut", {"Signed out", "已退出", "", "ログアウトしました", "Готово", ""}},
    {"signOutFailed", {"Failed", "操作失败", "", "失敗", "Ошибка", ""}},
    {"countBefore", {"", "已授权 ", "", "", "", ""}},
    {"countAfter", {" authorized device(s)", " 台设备", "", " 台を認可", " устр.", ""}},
    {"separator", {": ", ": ", "", ": ", ": ", ""}},
}};

// A present value's text form; empty when the key is missing or null.
QString valueText(const Json& device, const char* key) {
    // A value that is no object is treated as having no keys, so its fields all come out empty.
    if (!device.is_object()) {
        return {};
    }
    const auto found = device.find(key);
    if (found == device.end() || found->is_null()) {
        return {};
    }
    // Numbers and other non-string values are turned into text too, so a field's JSON type does
    // not matter here.
    return endpoint_json::anyText(*found);
}

QString firstNonEmpty(const QString& first, const QString& second, const QString& otherwise) {
    return !first.isEmpty() ? first : !second.isEmpty() ? second : otherwise;
}

}  // namespace

CopyLanguage languageOf(const QString& locale) { return copy_table::prefixLanguage(locale); }

QString tr(const char* key, CopyLanguage language) { return copy_table::lookup(TEXTS, key, language); }

DeviceRow readDevice(const Json& device, CopyLanguage language) {
    // Every text of the record is the back end's, shown on one line.
    const auto shown = [&device](const char* key) { return StringExtension::shownName(valueText(device, key)); };
    // Cleaned before the fallbacks are chosen, so a name that cleaning leaves empty gives way to
    // the platform.
    const QString name = shown("device_name");
    const QString platform = shown("platform");
    const QString ip = shown("ip");
    const QString geo = shown("geo");
    const QString unknown = tr("unknown", language);
    const QString separator = tr("separator", language);
    DeviceRow row;
    // Taken raw, unlike the texts around it: this id goes back to the gateway for the sign-out and
    // must match what was sent.
    row.installId = valueText(device, "install_id");
    row.title = firstNonEmpty(name, platform, tr("device", language));
    // The checks run in this order because at() throws on a missing key and get<bool>() on another
    // type. The text "true" or the number 1 reads as false.
    row.current = device.is_object() && device.contains("current") && device.at("current").is_boolean() &&
                  device.at("current").get<bool>();
    // The two spaces are added even when a part is missing, so a device with neither value gets a
    // line of just two spaces.
    row.seenLine = platform + QStringLiteral("  ") + shown("last_seen_at");
    row.ipLine = tr("ip", language) + separator + (ip.isEmpty() ? unknown : ip);
    row.geoLine = tr("location", language) + separator + (geo.isEmpty() ? unknown : geo);
    // Same order as the title but with another last resort: a device without name and platform is
    // titled "Device" and called "this device" in the dialog.
    row.dialogName = firstNonEmpty(name, platform, tr("thisDevice", language));
    return row;
}

std::optional<QList<DeviceRow>> readDeviceRows(const Json& devices, CopyLanguage language) {
    if (!devices.is_array()) {
        // No list at all is kept apart from an empty one: `{}` gives no value, `[]` gives a list
        // without rows.
        return std::nullopt;
    }
    QList<DeviceRow> rows;
    for (const Json& device : devices) {
        // From `[{}, 5, {}]` two rows result; the number is skipped without failing the whole
        // list.
        if (device.is_object()) {
            rows << readDevice(device, language);
        }
    }
    return rows;
}

// The number sits between two pieces, either of which may be empty: for 2, English gives "2
// authorized device(s)" and Chinese "已授权 2 台设备".
QString countText(qsizetype count, CopyLanguage language) {
    return tr("countBefore", language) + QString::number(count) + tr("countAfter", language);
}

QString confirmText(const DeviceRow& row, CopyLanguage language) {
    if (row.current) {
        return tr("dialogCurrent", language);
    }
    // The table text starts with its own space where the language needs one, so a device named
    // Laptop reads: "Laptop" will be signed out and must log in again to use.
    return u'"' + row.dialogName + u'"' + tr("dialogOther", language);
}

}  // namespace device_rules
