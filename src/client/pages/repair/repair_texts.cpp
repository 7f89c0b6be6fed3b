#include "pages/repair/repair_texts.h"

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

RepairTexts englishRepairTexts() {
    return {u8("Diagnostics"),
            u8("Reconnect"),
            u8("Cancel"),
            u8("Reconnecting…"),
            u8("Reconnected, retrying…"),
            u8("Connection restored"),
            u8("Still cannot connect. Try later or open Diagnostics."),
            u8("Cannot reach server"),
            u8("The network may be restricted. \"Reconnect\" will pick the fastest route and retry."),
            u8("Subscription update failed"),
            u8("Fetching the subscription timed out or failed. Try reconnecting.")};
}

RepairTexts chineseRepairTexts() {
    return {u8("系统诊断"),
            u8("重新连接"),
            u8("取消"),
            u8("正在重新连接…"),
            u8("已重新连接，正在重试…"),
            u8("网络已恢复"),
            u8("仍无法连接，请稍后重试，或在\"系统诊断\"中查看"),
            u8("连接服务器失败"),
            u8("可能是网络受限。\"重新连接\"会自动优选线路并重试。"),
            u8("订阅获取失败"),
            u8("拉取订阅超时或失败，可能是线路拥堵，试试重新连接。")};
}

RepairTexts japaneseRepairTexts() {
    return {u8("システム診断"),
            u8("再接続"),
            u8("キャンセル"),
            u8("再接続中…"),
            u8("再接続しました。再試行中…"),
            u8("接続が回復しました"),
            u8("まだ接続できません。後でもう一度、または「システム診断」をご確認ください。"),
            u8("サーバーに接続できません"),
            u8("ネットワークが制限されている可能性があります。「再接続」で最適な経路を選び再試行します。"),
            u8("サブスク取得に失敗"),
            u8("サブスクの取得がタイムアウト/失敗しました。再接続をお試しください。")};
}

RepairTexts russianRepairTexts() {
    return {u8("Диагностика"),
            u8("Переподключить"),
            u8("Отмена"),
            u8("Переподключение…"),
            u8("Переподключено, повтор…"),
            u8("Соединение восстановлено"),
            u8("Подключиться не удалось. Повторите позже или откройте Диагностику."),
            u8("Сервер недоступен"),
            u8("Возможно, сеть ограничена. «Переподключить» выберет лучший маршрут и повторит."),
            u8("Не удалось обновить подписку"),
            u8("Время ожидания подписки истекло. Попробуйте переподключить.")};
}

}  // namespace

const RepairTexts& repairStr(const QString& locale) {
    static const RepairTexts english = englishRepairTexts();
    static const RepairTexts chinese = chineseRepairTexts();
    static const RepairTexts japanese = japaneseRepairTexts();
    static const RepairTexts russian = russianRepairTexts();
    if (locale.startsWith(QLatin1String("zh"))) {
        return chinese;
    }
    if (locale.startsWith(QLatin1String("ja"))) {
        return japanese;
    }
    if (locale.startsWith(QLatin1String("ru"))) {
        return russian;
    }
    return english;
}
