#include "pages/repair/repair_texts.h"

#include "common/qt_text.h"
#include "l10n/locale_rules.h"

namespace {

RepairTexts englishRepairTexts() {
    return {utf8Text("Diagnostics"),
            utf8Text("Reconnect"),
            utf8Text("Cancel"),
            utf8Text("Reconnecting…"),
            utf8Text("Reconnected, retrying…"),
            utf8Text("Connection restored"),
            utf8Text("Still cannot connect. Try later or open Diagnostics."),
            utf8Text("Cannot reach server"),
            utf8Text("The network may be restricted. \"Reconnect\" will pick the fastest route and retry."),
            utf8Text("Subscription update failed"),
            utf8Text("Fetching the subscription timed out or failed. Try reconnecting.")};
}

RepairTexts chineseRepairTexts() {
    return {utf8Text("系统诊断"),
            utf8Text("重新连接"),
            utf8Text("取消"),
            utf8Text("正在重新连接…"),
            utf8Text("已重新连接，正在重试…"),
            utf8Text("网络已恢复"),
            utf8Text("仍无法连接，请稍后重试，或在\"系统诊断\"中查看"),
            utf8Text("连接服务器失败"),
            utf8Text("可能是网络受限。\"重新连接\"会自动优选线路并重试。"),
            utf8Text("订阅获取失败"),
            utf8Text("拉取订阅超时或失败，可能是线路拥堵，试试重新连接。")};
}

RepairTexts japaneseRepairTexts() {
    return {utf8Text("システム診断"),
            utf8Text("再接続"),
            utf8Text("キャンセル"),
            utf8Text("再接続中…"),
            utf8Text("再接続しました。再試行中…"),
            utf8Text("接続が回復しました"),
            utf8Text("まだ接続できません。後でもう一度、または「システム診断」をご確認ください。"),
            utf8Text("サーバーに接続できません"),
            utf8Text("ネットワークが制限されている可能性があります。「再接続」で最適な経路を選び再試行します。"),
            utf8Text("サブスク取得に失敗"),
            utf8Text("サブスクの取得がタイムアウト/失敗しました。再接続をお試しください。")};
}

RepairTexts russianRepairTexts() {
    return {utf8Text("Диагностика"),
            utf8Text("Переподключить"),
            utf8Text("Отмена"),
            utf8Text("Переподключение…"),
            utf8Text("Переподключено, повтор…"),
            utf8Text("Соединение восстановлено"),
            utf8Text("Подключиться не удалось. Повторите позже или откройте Диагностику."),
            utf8Text("Сервер недоступен"),
            utf8Text("Возможно, сеть ограничена. «Переподключить» выберет лучший маршрут и повторит."),
            utf8Text("Не удалось обновить подписку"),
            utf8Text("Время ожидания подписки истекло. Попробуйте переподключить.")};
}

}  // namespace

const RepairTexts& repairStr(const QString& locale) {
    static const RepairTexts english = englishRepairTexts();
    static const RepairTexts chinese = chineseRepairTexts();
    static const RepairTexts japanese = japaneseRepairTexts();
    static const RepairTexts russian = russianRepairTexts();
    return locale_rules::chooseCodeText(locale, english, japanese, russian, chinese);
}
