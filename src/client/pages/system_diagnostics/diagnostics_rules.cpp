/*
 * Turns the raw readings of the diagnostics checks into what a row shows: a state, a detail text
 * in the page's language and, for some faults, a repair with its button label. Each outcome
 * function picks a state from its arguments alone, fetches its words through tr() from the table
 * below and keeps no state between calls, so the functions can be called in whatever order the
 * checks finish. stateIcon and stateColor then map the chosen state to its look. The keys passed
 * to tr() and the table's first column have to change together.
 */
#include "pages/system_diagnostics/diagnostics_rules.h"

#include <array>
#include <cstdlib>

namespace diagnostics_rules {
namespace {

using copy_table::CopyLanguage;
using copy_table::CopyRow;

// English, Chinese (Simplified and Traditional alike), Japanese, Russian; the prefix rule never
// picks the Traditional or Persian column, which read English.
constexpr std::array<CopyRow, 31> TEXTS{{
    {"title.net", {"Device network", "设备网络", "", "デバイスネット", "Сеть устройства", ""}},
    {"title.gw", {"Gateway connection", "网关连接", "", "ゲートウェイ接続", "Подключение к шлюзу", ""}},
    {"title.cf", {"Fast route (CF)", "加速线路", "", "高速経路", "Быстрый маршрут", ""}},
    {"title.table", {"Address table", "地址表", "", "アドレス表", "Таблица адресов", ""}},
    {"title.login", {"Login status", "登录状态", "", "ログイン状態", "Статус входа", ""}},
    {"title.sub", {"Subscription", "订阅", "", "サブスク", "Подписка", ""}},
    {"title.core", {"Proxy core", "代理核心", "", "プロキシコア", "Прокси-ядро", ""}},
    {"title.clock", {"Clock sync", "时间同步", "", "時刻同期", "Синхр. времени", ""}},
    {"net.online", {"Online", "已联网", "", "オンライン", "В сети", ""}},
    {"net.offline",
     {"No internet. Check Wi-Fi / mobile data.", "无法访问公网，请检查 Wi-Fi / 移动数据", "",
      "インターネット無し。Wi-Fi/データを確認", "Нет интернета. Проверьте Wi-Fi / данные", ""}},
    {"gw.ok", {"Connected", "已连通", "", "接続済み", "Подключено", ""}},
    {"gw.fail",
     {"Cannot reach server (network may be restricted)", "连不上服务器，可能网络受限", "", "サーバーに接続不可",
      "Сервер недоступен", ""}},
    {"cf.none", {"Not optimized yet", "尚未优选", "", "未最適化", "Не оптимизировано", ""}},
    {"cf.stale", {"Optimization is stale", "优选结果已过期", "", "最適化が古い", "Оптимизация устарела", ""}},
    {"cf.fix", {"Optimize", "重新优选", "", "再最適化", "Оптимизировать", ""}},
    {"cf.ok", {"Optimized", "已优选", "", "最適化済み", "Оптимизировано", ""}},
    {"table.ok", {"Version", "版本", "", "バージョン", "Версия", ""}},
    {"table.none",
     {"Using bootstrap set (not refreshed)", "使用内置引导集（未拉取最新）", "", "組込みセット使用中", "Встроенный набор", ""}},
    {"table.fix", {"Refresh", "刷新", "", "更新", "Обновить", ""}},
    {"login.none", {"Not logged in", "未登录", "", "未ログイン", "Не выполнен вход", ""}},
    {"login.ok", {"Logged in", "已登录", "", "ログイン済み", "Выполнен вход", ""}},
    {"sub.na", {"Login required", "需先登录", "", "要ログイン", "Нужен вход", ""}},
    {"sub.ok", {"Subscription OK", "订阅可用", "", "サブスク取得OK", "Подписка OK", ""}},
    {"sub.fail", {"Subscription fetch failed", "订阅获取失败", "", "サブスク取得失敗", "Сбой подписки", ""}},
    {"core.connecting", {"Connecting…", "连接中…", "", "接続中…", "Подключение…", ""}},
    {"core.connected", {"Running", "运行中", "", "稼働中", "Работает", ""}},
    {"core.disconnected",
     {"Stopped (turn on from Home)", "未启动（首页开启代理后生效）", "", "停止中", "Остановлено", ""}},
    {"clock.none", {"No data", "无数据（网关未连通）", "", "データ無し", "Нет данных", ""}},
    {"clock.skew",
     {"Clock skew too large; enable auto time sync", "本机时钟偏差过大，请开启自动校时", "", "時刻ずれ大",
      "Большое смещение часов", ""}},
    {"clock.ok", {"OK", "正常", "", "正常", "OK", ""}},
    {"recheck", {"Re-check", "重新检测", "", "再診断", "Перепроверить", ""}},
}};

// An offset of this size or more is a fault: the gateway's signatures allow less.
constexpr qint64 CLOCK_SKEW_LIMIT_MS = 90'000;
// Kept as doubles so that the divisions in clockOutcome keep their fraction for oneDecimal.
constexpr double MS_PER_SECOND = 1'000;
constexpr double MS_PER_MINUTE = 60'000;

// For rows that offer no repair: the label stays empty and the fix stays none, a pair that goes
// together. Outcomes with a repair are built in full by their own functions, so a label and its
// fix are set in the same place.
DiagnosticsOutcome outcome(DiagnosticsState state, QString detail) { return {state, std::move(detail), {}, DiagnosticsFix::none}; }

// One decimal, never grouped or localised.
QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

}  // namespace

CopyLanguage languageOf(const QString& locale) { return copy_table::prefixLanguage(locale); }

// Some keys are put together at run time: the view model joins "title." to each entry of ROW_KEYS.
// A new row key therefore needs a matching title entry in TEXTS as well as its outcome texts.
QString tr(const char* key, CopyLanguage language) { return copy_table::lookup(TEXTS, key, language); }

// Offline is a fail without a fix button; the text itself tells the user what to check.
DiagnosticsOutcome netOutcome(bool online, CopyLanguage language) {
    return online ? outcome(DiagnosticsState::ok, tr("net.online", language))
                  : outcome(DiagnosticsState::fail, tr("net.offline", language));
}

DiagnosticsOutcome gatewayOutcome(bool reached, const std::optional<EndpointUsage>& usage, QString reconnectLabel,
                                  CopyLanguage language) {
    // An unreachable gateway fails whatever usage holds, so an endpoint recorded earlier is not
    // shown beside the failure.
    if (!reached) {
        return {DiagnosticsState::fail, tr("gw.fail", language), std::move(reconnectLabel), DiagnosticsFix::reconnect};
    }
    QString detail = tr("gw.ok", language);
    // A reached gateway without a usage record is still ok and reads just "Connected"; with one,
    // the provider, host and IP follow in brackets, separated by single spaces.
    if (usage) {
        detail += QStringLiteral("  (") + usage->provider + u' ' + usage->host + u' ' + usage->ip + u')';
    }
    return outcome(DiagnosticsState::ok, detail);
}

DiagnosticsOutcome cloudflareOutcome(qsizetype preferred, bool stale, CopyLanguage language) {
    // An empty set is tested before staleness in the choice of text: with 0 addresses and stale
    // true the row says "Not optimized yet", with 5 and stale true "Optimization is stale". Both
    // offer the same repair. With 5 and stale false the row reads "Optimized 5 IP".
    if (preferred == 0 || stale) {
        return {DiagnosticsState::warn, tr(preferred == 0 ? "cf.none" : "cf.stale", language), tr("cf.fix", language),
                DiagnosticsFix::optimize};
    }
    return outcome(DiagnosticsState::ok, tr("cf.ok", language) + u' ' + QString::number(preferred) + QStringLiteral(" IP"));
}

// An empty version stands for the built-in set, which is only a warning because that set is in
// use. Any other text is shown as it came, without being parsed or compared.
DiagnosticsOutcome tableOutcome(const QString& listVersion, CopyLanguage language) {
    if (listVersion.isEmpty()) {
        return {DiagnosticsState::warn, tr("table.none", language), tr("table.fix", language), DiagnosticsFix::refresh};
    }
    return outcome(DiagnosticsState::ok, tr("table.ok", language) + u' ' + listVersion);
}

DiagnosticsOutcome loginOutcome(std::optional<qint64> uid, CopyLanguage language) {
    // The test is for the presence of an id, not its value, so an id of 0 would still count as
    // logged in.
    if (!uid) {
        return outcome(DiagnosticsState::warn, tr("login.none", language));
    }
    return outcome(DiagnosticsState::ok, tr("login.ok", language) + QStringLiteral(" (uid=") + QString::number(*uid) + u')');
}

DiagnosticsOutcome subscriptionOutcome(bool signedIn, bool fetched, QString reconnectLabel, CopyLanguage language) {
    // Tested first, so that fetched has no effect when signed out: the row becomes not applicable
    // rather than failed, and offers no reconnect.
    if (!signedIn) {
        return outcome(DiagnosticsState::na, tr("sub.na", language));
    }
    if (fetched) {
        return outcome(DiagnosticsState::ok, tr("sub.ok", language));
    }
    return {DiagnosticsState::fail, tr("sub.fail", language), std::move(reconnectLabel), DiagnosticsFix::reconnect};
}

// Stopped is a warning and not a failure, since the core runs only when the user turns it on. The
// disconnected case leaves the switch for the final return, which also gives a value outside the
// enumerators a defined result.
DiagnosticsOutcome coreOutcome(CoreStatus status, CopyLanguage language) {
    switch (status) {
    case CoreStatus::connected:
        return outcome(DiagnosticsState::ok, tr("core.connected", language));
    case CoreStatus::connecting:
        return outcome(DiagnosticsState::warn, tr("core.connecting", language));
    case CoreStatus::disconnected:
        break;
    }
    return outcome(DiagnosticsState::warn, tr("core.disconnected", language));
}

DiagnosticsOutcome clockOutcome(qint64 offsetMs, CopyLanguage language) {
    // 0 is reserved for "no measurement" and has to be caught here, or the code below would report
    // it as a good clock with "0.0s".
    if (offsetMs == 0) {
        return outcome(DiagnosticsState::na, tr("clock.none", language));
    }
    // The limit applies to the size of the offset, so a local clock that runs ahead is judged like
    // one that lags.
    const qint64 magnitude = std::llabs(offsetMs);
    // The limit itself already fails: 89'999 ms is ok, 90'000 ms gives "(1.5 min)". The text uses
    // the magnitude, so -150'000 ms reads "(2.5 min)" without a sign.
    if (magnitude >= CLOCK_SKEW_LIMIT_MS) {
        return outcome(DiagnosticsState::fail, tr("clock.skew", language) + QStringLiteral(" (") +
                                                   oneDecimal(double(magnitude) / MS_PER_MINUTE) + QStringLiteral(" min)"));
    }
    // Within the limit the sign is kept and the unit is seconds: -1'300 ms reads "OK (-1.3s)" in
    // English, the minus meaning that the server's time is behind the local one.
    return outcome(DiagnosticsState::ok,
                   tr("clock.ok", language) + QStringLiteral(" (") + oneDecimal(double(offsetMs) / MS_PER_SECOND) + QStringLiteral("s)"));
}

// A fallback copy is refused before its text is looked at: it may be a complete configuration, but
// it does not prove that the fetch worked, which is what the "sub" row reports.
bool subscriptionUsable(const QString& yaml, bool fromFallback) { return !fromFallback && !yaml.trimmed().isEmpty(); }

// Not applicable shares the final return with values outside the enumerators. The names are plain
// strings to this code, so a changed name has to be changed where the icon is drawn too.
QString stateIcon(DiagnosticsState state) {
    switch (state) {
    case DiagnosticsState::checking:
        return QStringLiteral("spinner");
    case DiagnosticsState::ok:
        return QStringLiteral("check_circle");
    case DiagnosticsState::warn:
        return QStringLiteral("warning_amber");
    case DiagnosticsState::fail:
        return QStringLiteral("cancel");
    case DiagnosticsState::na:
        break;
    }
    return QStringLiteral("remove_circle_outline");
}

// Checking and not applicable share the muted colour; the icon tells them apart, and a checking
// row has no detail text to colour.
QString stateColor(DiagnosticsState state) {
    switch (state) {
    case DiagnosticsState::ok:
        return QStringLiteral("green");
    case DiagnosticsState::warn:
        return QStringLiteral("orange");
    case DiagnosticsState::fail:
        return QStringLiteral("red");
    case DiagnosticsState::checking:
    case DiagnosticsState::na:
        break;
    }
    return QStringLiteral("muted");
}

}  // namespace diagnostics_rules
