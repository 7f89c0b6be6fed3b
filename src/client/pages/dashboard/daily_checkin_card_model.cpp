/*
 * Drives the daily reward strip and the ad page that can come before a claim. Cell changes,
 * lifecycle changes, a timer and the user's presses end in a rebuild, which gathers the card's
 * state into plain inputs, turns them into a view with a pure function and announces it. Loading
 * and claiming are coroutines on the event loop that share the card's status, visibility and busy
 * flags, so each checks that the card still exists after a wait before it touches them. A claim
 * may open an ad page and wait for its one result before it asks for the reward. Texts come from
 * constant tables and are built once per language.
 */
#include "pages/dashboard/daily_checkin_card_model.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <exception>
#include <optional>

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "common/debouncer.h"
#include "common/log_sink.h"
#include "gateway/gateway_client.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "models/clash_config.h"
#include "platform/url_launcher.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "shell/app_state_manager.h"
#include "telemetry/client_report_outbox.h"

namespace {

constexpr auto CHECKIN_TAG = "DailyCheckinCard";
// Every step of the card goes in this flow, with this detail.
constexpr auto RETENTION_FLOW = "retention";
constexpr auto GATEWAY_POLICY = "gateway";

// The units are binary although the texts say MB and GB: 500 MB on the card is 524,288,000 bytes.
constexpr qint64 MIB = 1'048'576;
constexpr qint64 GIB = 1'073'741'824;

using namespace daily_checkin_card;

Json policyDetail() {
    Json detail = Json::object();
    detail["policy"] = GATEWAY_POLICY;
    return detail;
}

// The reward connect's start: what it raises is caught here and logged once, so a failed start
// never escapes the debounced call.
QCoro::Task<void> startForReward(std::function<QCoro::Task<StartOutcome>()> start, LogSink* log) {
    // The callable is a by-value parameter, so it lives in the coroutine's frame while the start
    // is suspended, even after the lambda that launched it is gone. The outcome the start returns
    // is dropped; only an exception leaves a trace here.
    try {
        co_await start();
    } catch (const std::exception& error) {
        log->warning(QStringLiteral("[%1] reward connect start failed: %2")
                         .arg(QLatin1String(CHECKIN_TAG), QString::fromUtf8(error.what())));
    }
}

}  // namespace

namespace daily_checkin_card {

CopyLanguage copyLanguageOf(const QString& locale) {
    // Cuts at the first underscore, then at the first hyphen, so both spellings of a locale work:
    // "zh_Hans_CN" gives "zh" and "ja-JP" gives "ja". An empty or unknown name falls through to
    // English.
    const QString language = locale.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    if (language == QLatin1String("zh")) {
        return CopyLanguage::chinese;
    }
    if (language == QLatin1String("ja")) {
        return CopyLanguage::japanese;
    }
    if (language == QLatin1String("ru")) {
        return CopyLanguage::russian;
    }
    return CopyLanguage::english;
}

QString CardCopy::claimedToday(const QString& amount, qint64 streak) const {
    // The blank belongs to the amount, so an empty amount leaves no double space. In English, "500
    // MB" and a streak of 3 give "Claimed today 500 MB · 3-day streak"; without an amount it reads
    // "Claimed today · 3-day streak".
    const QString spaced = amount.isEmpty() ? QString() : QStringLiteral(" ") + amount;
    return claimedHead + spaced + claimedMiddle + QString::number(streak) + claimedTail;
}

namespace {

// The card's texts in CopyLanguage order; Traditional Chinese and Persian read English.
constexpr std::array<copy_table::CopyRow, 17> CARD_TEXTS{{
    {"claimLabel", {"Claim", "领取", "", "受け取る", "Получить", ""}},
    {"claimedLabel", {"Claimed", "已领取", "", "受取済み", "Получено", ""}},
    {"connectNowLabel", {"Connect now", "立即连接", "", "接続する", "Подключить", ""}},
    {"connectingLabel", {"Connecting", "连接中", "", "接続中", "Подключение", ""}},
    {"limitLabel", {"Limit reached", "已领满", "", "上限到達", "Лимит", ""}},
    {"limitTitle", {"Reward limit reached", "本期签到奖励已领满", "", "今期の特典は上限に達しました", "Лимит наград достигнут", ""}},
    {"limitBody", {"More rewards are available next period", "下个周期可继续领取", "", "次の期間にまた受け取れます",
                   "Новые награды — в следующем периоде", ""}},
    {"connectToUseBody", {"Reward added — connect to use it", "奖励已到账，连接后即可使用", "",
                          "特典を付与しました。接続して利用できます", "Награда зачислена — подключитесь", ""}},
    {"streakBody", {"Return daily to grow your reward", "连续签到，奖励逐日增加", "", "連続日数に応じて特典が増えます",
                    "За серию дней награда растёт", ""}},
    {"claimFailed", {"Could not claim. Try again shortly", "领取失败，请稍后重试", "",
                     "受け取れませんでした。後でもう一度お試しください", "Не удалось получить. Повторите позже", ""}},
    {"notReady", {"Servers are still getting ready. Try again shortly", "线路仍在准备中，请稍后再连接", "",
                  "回線を準備中です。しばらくお待ちください", "Серверы ещё готовятся. Попробуйте позже", ""}},
    {"dailyRewardPrefix", {"Daily reward · ", "每日签到 · 领取 ", "", "デイリー特典 · ", "Ежедневная награда · ", ""}},
    {"claimedHead", {"Claimed today", "今日已领取", "", "本日受取済み", "Получено", ""}},
    {"claimedMiddle", {" · ", " · 连续 ", "", " · ", " · серия ", ""}},
    {"claimedTail", {"-day streak", " 天", "", " 日連続", " дн.", ""}},
    // English and Japanese put nothing before the amount: their empty texts are one.
    {"addedHead", {"", "签到成功，", "", "", "Награда ", ""}},
    {"addedTail", {" has been added", " 已到账", "", " を受け取りました", " зачислена", ""}},
}};

// The ad page's texts, in the same order.
constexpr std::array<copy_table::CopyRow, 9> AD_TEXTS{{
    {"pageTitle", {"Check-in ad", "签到广告", "", "チェックイン広告", "Реклама", ""}},
    {"label", {"Advertisement", "广告", "", "広告", "Реклама", ""}},
    {"failure", {"Ad unavailable. You can still check in.", "广告暂时无法加载，可继续签到", "",
                 "広告を読み込めません。チェックインは続けられます。", "Реклама недоступна. Можно продолжить отметку.", ""}},
    {"note", {"Continue after the ad to claim your daily reward. No ad click required.",
              "展示结束后可领取签到奖励，无需点击广告。", "", "表示後に特典を受け取れます。広告のクリックは不要です。",
              "После показа можно получить ежедневную награду. Нажимать на рекламу не нужно.", ""}},
    {"learnMore", {"Learn more (opens browser)", "了解详情（浏览器打开）", "", "詳細を見る（ブラウザ）",
                   "Подробнее (в браузере)", ""}},
    {"continueLabel", {"Continue check-in", "继续签到", "", "チェックインを続ける", "Продолжить отметку", ""}},
    {"loading", {"Loading ad…", "正在加载广告…", "", "広告を読み込み中…", "Загрузка рекламы…", ""}},
    {"linkFailure", {"Could not open the link. Please try later.", "链接暂时打不开，请稍后重试", "",
                     "リンクを開けませんでした。後でお試しください。", "Не удалось открыть ссылку. Попробуйте позже.", ""}},
    {"countdown", {"Claim in {0} s", "{0} 秒后可领取", "", "あと {0} 秒", "Получить через {0} с", ""}},
}};

// The texts of one language, made from their table on first use.
template <typename Copy, std::size_t N, typename Make>
const Copy& copyOf(const std::array<copy_table::CopyRow, N>& table, CopyLanguage language, Make make) {
    // One slot per language for each instantiation, so the card's and the ad page's texts have
    // separate stores. The slots are static and are not refilled once set, which keeps a returned
    // reference valid for callers that hold it across a suspension, as the claim does.
    static std::array<std::optional<Copy>, copy_table::COPY_LANGUAGES> made;
    std::optional<Copy>& copy = made.at(static_cast<std::size_t>(language));
    if (!copy) {
        // Binds the table and the language, so the maker passes only the key of each text.
        copy = make([&](const char* key) { return copy_table::lookup(table, key, language); });
    }
    return *copy;
}

}  // namespace

const CardCopy& cardCopy(CopyLanguage language) {
    return copyOf<CardCopy>(CARD_TEXTS, language, [](const auto& text) {
        return CardCopy{
            .claimLabel = text("claimLabel"),
            .claimedLabel = text("claimedLabel"),
            .connectNowLabel = text("connectNowLabel"),
            .connectingLabel = text("connectingLabel"),
            .limitLabel = text("limitLabel"),
            .limitTitle = text("limitTitle"),
            .limitBody = text("limitBody"),
            .connectToUseBody = text("connectToUseBody"),
            .streakBody = text("streakBody"),
            .claimFailed = text("claimFailed"),
            .notReady = text("notReady"),
            .dailyRewardPrefix = text("dailyRewardPrefix"),
            .claimedHead = text("claimedHead"),
            .claimedMiddle = text("claimedMiddle"),
            .claimedTail = text("claimedTail"),
            .addedHead = text("addedHead"),
            .addedTail = text("addedTail"),
        };
    });
}

const AdCopy& adCopy(CopyLanguage language) {
    return copyOf<AdCopy>(AD_TEXTS, language, [](const auto& text) {
        return AdCopy{
            .pageTitle = text("pageTitle"),
            .label = text("label"),
            .failure = text("failure"),
            .note = text("note"),
            .learnMore = text("learnMore"),
            .continueLabel = text("continueLabel"),
            .loading = text("loading"),
            .linkFailure = text("linkFailure"),
            .countdownText = text("countdown"),
        };
    });
}

// Rounds to whole MB below one GIB and shows GB from there on: 524,288,000 bytes give "500 MB",
// 1,610,612,736 give "1.5 GB" and 2,147,483,648 give "2 GB". Zero and negative counts give an
// empty text, which the headline texts accept as an amount.
QString _formatReward(qint64 bytes) {
    if (bytes < 1) {
        return {};
    }
    if (bytes < GIB) {
        // The cast makes this a floating-point division; an integer one would cut the fraction off
        // before the rounding.
        return QString::number(std::llround(static_cast<double>(bytes) / MIB)) + QStringLiteral(" MB");
    }
    const double gib = static_cast<double>(bytes) / GIB;
    const bool whole = std::fmod(gib, 1.0) == 0.0;
    return (whole ? QString::number(static_cast<qint64>(gib)) : QString::number(gib, 'f', 1)) + QStringLiteral(" GB");
}

// All four conditions are needed. With a cap of 100 and grants of 100 the cap is reached only if
// no next reward is offered; a cap of 0 does not count as reached, whatever was granted. A user
// who checked in today is not capped here, so the view shows the claimed state instead.
bool capReached(const DailyCheckinStatus& status) {
    return !status.checkedInToday && status.nextRewardBytes < 1 && status.periodCapBytes > 0 &&
           status.periodGrantedBytes >= status.periodCapBytes;
}

// Works only on its arguments, so the same inputs give the same view. Headline, subtitle and
// button are chosen separately, each with its own order of precedence, and the action is set last
// because it depends on whether the button is enabled.
CardView cardViewOf(const CardInputs& in, const CardCopy& copy) {
    CardView view;
    if (!in.visible || !in.status) {
        return view;
    }
    const DailyCheckinStatus& status = *in.status;
    const bool capped = capReached(status);
    // The core's status counts only while the client is meant to be running; a core still reported
    // as connected after a stop is treated as not connected, and the button offers to connect.
    const bool connected = in.running && in.core == CoreStatus::connected;
    const bool connecting = in.running && in.core == CoreStatus::connecting;
    view.shown = true;
    if (capped) {
        view.headline = copy.limitTitle;
    } else if (status.checkedInToday) {
        view.headline = copy.claimedToday(_formatReward(status.rewardBytes), status.streak);
    } else {
        view.headline = copy.dailyReward(_formatReward(status.nextRewardBytes));
    }
    // A message wins over every other subtitle, even at the cap, and is the only one marked as an
    // error.
    if (!in.message.isEmpty()) {
        view.subtitle = in.message;
        view.subtitleError = true;
    } else if (capped) {
        view.subtitle = copy.limitBody;
    } else if (status.checkedInToday && !connected) {
        view.subtitle = copy.connectToUseBody;
    } else {
        view.subtitle = copy.streakBody;
    }
    // While a claim runs the label stays empty and the spinner takes its place.
    if (in.claiming) {
        view.spinner = true;
    } else if (status.checkedInToday) {
        view.buttonLabel = connected ? copy.claimedLabel : connecting ? copy.connectingLabel : copy.connectNowLabel;
    } else {
        view.buttonLabel = capped ? copy.limitLabel : copy.claimLabel;
    }
    // Four things disable the button: a claim under way, a connection being made, the cap, and a
    // reward that is claimed with the connection already up. The second also holds back a claim
    // that would otherwise be possible.
    view.enabled = !in.claiming && !connecting && !capped && !(status.checkedInToday && connected);
    if (view.enabled) {
        // Past the check above, a user who checked in today is neither connected nor connecting,
        // so the one thing left to offer is a connection. A disabled button keeps the action at
        // none, which makes a press do nothing.
        view.action = status.checkedInToday ? CardAction::connect : CardAction::claim;
    }
    return view;
}

}  // namespace daily_checkin_card

// ---- the ad page ---------------------------------------------------------------------------

CheckinAdViewModel::CheckinAdViewModel(Services services, CheckinAd ad, CopyLanguage language, QObject* parent)
    : QObject(parent), _s(std::move(services)), _ad(std::move(ad)), _copy(adCopy(language)), _remaining(_ad.seconds) {
    // The page starts out as in the foreground and follows the lifecycle from here on. The load
    // limit runs from construction, so a page whose image gives no answer still becomes one the
    // user can continue from.
    connect(&_s.lifecycle, &AppLifecycleSource::stateChanged, this, &CheckinAdViewModel::onLifecycle);
    _loadTimer = _s.clock.singleShot(LOAD_LIMIT, [this] { loadFailed(); });
}

// A page destroyed without an ending still answers false, so a claim waiting on it resumes instead
// of hanging.
CheckinAdViewModel::~CheckinAdViewModel() { _result.complete(false); }

QString CheckinAdViewModel::continueText() const {
    if (canContinue()) {
        return _copy.continueLabel;
    }
    return _shown ? _copy.countdown(_remaining) : _copy.loading;
}

// Only the first of shown, failed and ended counts. A frame that arrives after the load limit is
// ignored, so a page already marked as failed reports no impression and starts no countdown.
void CheckinAdViewModel::imageReady() {
    if (_shown || _failed || _result.isCompleted()) {
        return;
    }
    _loadTimer.reset();
    _shown = true;
    _s.report(QStringLiteral("impression"));
    // The countdown starts with the first frame and not with the page, so loading time does not
    // shorten the display. With 3 seconds the ticks give 2, 1, 0 and continuing opens at 0; with 0
    // seconds it is open as soon as the image shows.
    _countdown = _s.clock.createTimer();
    _countdown->setSingleShot(false);
    _countdown->setCallback([this] { tick(); });
    _countdown->start(TICK);
    emit changed();
}

// A failed ad does not block the reward: the failed flag alone lets the user continue, and the
// link is withdrawn. A failure reported after the image was shown changes nothing.
void CheckinAdViewModel::loadFailed() {
    if (_shown || _failed || _result.isCompleted()) {
        return;
    }
    _loadTimer.reset();
    _failed = true;
    _remaining = 0;
    emit changed();
}

void CheckinAdViewModel::tick() {
    if (!_foreground) {
        return;  // the count holds while the client is in the background
    }
    _remaining -= 1;
    // The clamp matters for a count that started at 0, where the first tick would give -1 and
    // continuing, which needs exactly 0, would close again.
    if (_remaining < 1) {
        _remaining = 0;
        _countdown->stop();
    }
    emit changed();
}

void CheckinAdViewModel::onLifecycle(AppLifecycleState state) { _foreground = state == AppLifecycleState::resumed; }

// Checks the state itself, so a call made before the countdown is over ends nothing and answers
// false.
bool CheckinAdViewModel::continueCheckin() {
    if (!canContinue() || _result.isCompleted()) {
        return false;
    }
    end(true);
    return true;
}

void CheckinAdViewModel::leave() { end(false); }

// Both endings come through here. The timers go before the result is completed, so no tick or load
// limit fires on a page that has ended.
void CheckinAdViewModel::end(bool claim) {
    _loadTimer.reset();
    _countdown.reset();
    _result.complete(claim);
}

void CheckinAdViewModel::openLink() {
    // This also guarantees that the link has a value, which the dereference below relies on.
    if (!learnMore()) {
        return;
    }
    // Reported before the attempt, so the click counts even if the browser does not open.
    _s.report(QStringLiteral("click"));
    bool opened = false;
    try {
        opened = _s.launcher.openUrl(*_ad.linkUrl);
    } catch (const std::exception&) {
        // An exception from the launcher is treated like a refusal: the user gets the same message
        // and the page stays as it is.
        opened = false;
    }
    if (!opened) {
        _s.notify(_copy.linkFailure);
    }
}

// ---- the card ------------------------------------------------------------------------------

DailyCheckinCardModel::DailyCheckinCardModel(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {
    ProviderContainer& cells = _s.cells;
    // These two cells change only how the known status is shown, so they rebuild without asking
    // the gateway. The subscriptions are kept in a member, so they last as long as the card.
    _watches.push_back(cells.watch(isStartProvider, [this] { rebuild(); }));
    _watches.push_back(cells.watch(coreStatusProvider, [this] { rebuild(); }));
    // A claim made elsewhere reloads at once; the card's own is still under way and does not.
    _watches.push_back(cells.watch(dailyCheckinChanged, [this] { load(); }));
    connect(&_s.lifecycle, &AppLifecycleSource::stateChanged, this, &DailyCheckinCardModel::onLifecycle);
    connect(&_s.texts, &AppLocalizations::localeChanged, this, &DailyCheckinCardModel::rebuild);
    _reloadTimer = _s.clock.createTimer();
    _reloadTimer->setSingleShot(false);
    // The timer keeps running in the background and only the load is skipped; coming back to the
    // foreground loads at once through the lifecycle handler.
    _reloadTimer->setCallback([this] {
        if (_active) {
            load();
        }
    });
    _reloadTimer->start(RELOAD_INTERVAL);
    // Publishes a first view, still hidden because nothing has been loaded, before the load
    // begins.
    rebuild();
    load();
}

DailyCheckinCardModel::~DailyCheckinCardModel() = default;

CopyLanguage DailyCheckinCardModel::language() const { return copyLanguageOf(_s.texts.locale()); }

void DailyCheckinCardModel::onLifecycle(AppLifecycleState state) {
    const bool active = state == AppLifecycleState::resumed;
    // Only the change from inactive to active loads; a repeated resumed state does not.
    const bool became = active && !_active;
    _active = active;
    if (became) {
        load();
    }
}

// Has to be called after any change to the fields read here, since the view is a snapshot and the
// properties read only from it. The running state, the core's status and the language are read
// afresh each time, and the signal goes out even if the view came out the same.
void DailyCheckinCardModel::rebuild() {
    ProviderContainer& cells = _s.cells;
    const CardInputs in{
        .visible = _visible,
        .status = _status,
        .claiming = _claiming,
        .message = _message,
        .running = cells.read(isStartProvider),
        .core = cells.read(coreStatusProvider),
    };
    _view = cardViewOf(in, cardCopy(language()));
    emit changed();
}

void DailyCheckinCardModel::load() {
    // One load at a time, and none during a claim, whose own result will set the status. A call
    // refused here is dropped, not queued; the next timer round makes up for it.
    if (_loading || _claiming) {
        return;
    }
    // Without a session or an install id there is nothing to ask for, so the card hides. The
    // rebuild is skipped if it was hidden already, which spares a signal on each timer round.
    if (!_s.gateway.hasSession() || _s.gateway.installId().isEmpty()) {
        if (_visible) {
            _visible = false;
            rebuild();
        }
        return;
    }
    detached(_load(QPointer(this)));
}

// The parameter keeps a guarded pointer in the coroutine's frame. After each wait it is tested
// before any member is used, because the card may have been destroyed with its page in the
// meantime.
QCoro::Task<void> DailyCheckinCardModel::_load(QPointer<DailyCheckinCardModel> self) {
    GatewayClient& gateway = _s.gateway;
    _loading = true;
    // The view does not depend on the loading flag, so the signal is enough here and no rebuild is
    // needed.
    emit changed();
    try {
        const GwResult config = co_await gateway.fetchConfig();
        if (!self) {
            co_return;
        }
        // An error code or an answer that is not an object leaves the card as it was, so a passing
        // failure does not make a visible strip vanish.
        if (config.code == 0 && config.data.is_object()) {
            const auto enabled = config.data.find("checkin_enabled");
            // The switch must be present and a true boolean; a missing key or a value of another
            // type hides the card.
            if (enabled == config.data.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
                _visible = false;
            } else {
                const std::optional<Json> answer = co_await gateway.engagementApi().dailyCheckinStatus();
                if (!self) {
                    co_return;
                }
                // No answer or one that cannot be parsed gives no status, and then neither branch
                // below runs: the last known status and visibility stay.
                const std::optional<DailyCheckinStatus> status =
                    answer ? DailyCheckinStatus::tryParse(*answer) : std::nullopt;
                if (status && !status->enabled) {
                    _visible = false;
                } else if (status) {
                    _status = status;
                    _visible = true;
                }
            }
        }
    } catch (const std::exception& error) {
        if (!self) {
            co_return;
        }
        _s.log.warning(QStringLiteral("[%1] load failed: %2").arg(QLatin1String(CHECKIN_TAG), QString::fromUtf8(error.what())));
    }
    // Reached after success and after a logged failure alike. If the flag stayed set, every later
    // load would be refused.
    _loading = false;
    rebuild();
}

void DailyCheckinCardModel::press() {
    // Follows the view that was last published, so the press does what the button showed.
    switch (_view.action) {
    case CardAction::claim:
        claim();
        break;
    case CardAction::connect:
        connectForReward();
        break;
    case CardAction::none:
        break;
    }
}

void DailyCheckinCardModel::claim() {
    if (_claiming) {
        return;
    }
    // A QCoro task runs at once up to its first suspension, so the claiming flag is set before
    // this call returns and a second press is refused.
    detached(_claim(QPointer(this)));
}

QCoro::Task<void> DailyCheckinCardModel::_claim(QPointer<DailyCheckinCardModel> self) {
    // The language is fixed for the whole claim, so the ad page and the closing message match even
    // if the locale changes meanwhile.
    const CopyLanguage lang = language();
    const CardCopy& copy = cardCopy(lang);
    // References to the services are taken while the card surely exists. The steps after a wait
    // that must run even without the card, such as the status request and the last flush, use
    // these and not the members.
    GatewayClient& gateway = _s.gateway;
    ClientReportOutbox& outbox = _s.outbox;
    Clock& clock = _s.clock;
    const QString flowId = outbox.newFlowId();
    const QString langCode = _s.texts.locale().section(QLatin1Char('_'), 0, 0);
    _claiming = true;
    // Clears the error of an earlier attempt; loads leave the message alone, so a failure stays
    // visible until the next claim starts.
    _message.clear();
    rebuild();
    co_await outbox.record(policyDetail(), QString::fromLatin1(RETENTION_FLOW), flowId, ReportOutcome::ok,
                           QStringLiteral("checkin_click"));
    std::optional<Json> answer;
    try {
        // The status is asked for again here to learn whether an ad is attached. Past the limit
        // the answer is empty, so a slow gateway delays the claim by about 3 seconds and then lets
        // it go on without an ad.
        answer = co_await withTimeout(clock, gateway.engagementApi().dailyCheckinStatus(true, langCode), STATUS_LIMIT,
                                      [] { return std::optional<Json>(); });
    } catch (const std::exception&) {
        answer.reset();  // no answer: straight to the claim
    }
    if (!self) {
        co_return;
    }
    std::optional<CheckinAd> ad;
    // An ad is optional: a missing key, or one that cannot be parsed, leads straight to the claim.
    if (answer && answer->is_object() && answer->contains("ad")) {
        ad = CheckinAd::tryParse((*answer)["ad"]);
    }
    if (ad) {
        const qint64 creative = ad->id;
        delete _adPage;  // the last claim's page, long gone from the screen
        // The page is a child of the card, so it goes with it at the latest. Its report callback
        // captures the gateway and the creative's id, not the card.
        auto* page = new CheckinAdViewModel(
            CheckinAdViewModel::Services{
                .clock = clock,
                .lifecycle = _s.lifecycle,
                .launcher = _s.launcher,
                .report = [&gateway, creative](const QString& kind) { detached(gateway.engagementApi().checkinAdEvent(creative, kind)); },
                .notify = _s.notify,
            },
            *ad, lang, this);
        _adPage = page;
        // The result is taken as a separate handle before the page is shown, so waiting on it does
        // not need the page object to stay alive.
        const SharedResult<bool> ended = page->result();
        emit adRequested(page);
        const bool proceed = co_await ended;
        // If the card was destroyed during the ad, its page went too and completed with false;
        // this test stops the coroutine before it touches the card.
        if (!self) {
            co_return;
        }
        if (!proceed) {
            // The button is freed before the skip is recorded, so the user does not wait for the
            // outbox.
            _claiming = false;
            rebuild();
            co_await outbox.record(policyDetail(), QString::fromLatin1(RETENTION_FLOW), flowId, ReportOutcome::skip,
                                   QStringLiteral("checkin_ad_cancelled"));
            co_await outbox.flushEvents();
            co_return;
        }
    }
    const DailyCheckinClaimResult result = co_await claimDailyCheckin(
        gateway, _s.cells.notifier(dailyCheckinChanged), dailyCheckinRecorder(outbox, flowId));
    // The claim may have outlived the card. Then the state and the notice are skipped, but the
    // flush below still runs.
    if (self) {
        _claiming = false;
        switch (result.outcome) {
        case DailyCheckinClaimOutcome::granted:
            // The answer may come without a status; the previous one then stays on the card.
            if (result.status) {
                _status = result.status;
            }
            _s.notify(copy.rewardAdded(_formatReward(result.rewardBytes)));
            break;
        case DailyCheckinClaimOutcome::alreadyToday:
        case DailyCheckinClaimOutcome::capReached:
            if (result.status) {
                _status = result.status;
            }
            break;
        case DailyCheckinClaimOutcome::disabled:
            // Hides the card until a later load finds the check-in enabled again.
            _visible = false;
            break;
        case DailyCheckinClaimOutcome::failed:
            _message = copy.claimFailed;
            break;
        }
        rebuild();
    }
    co_await outbox.flushEvents();
}

void DailyCheckinCardModel::connectForReward() {
    ProviderContainer& cells = _s.cells;
    // Without a profile, or while a guest is being provisioned, there is nothing to connect with
    // yet. The user is told so, and no click is recorded and no setting is changed.
    if (cells.read(guestProvisioningProvider) || cells.read(profilesProvider).empty()) {
        _s.notify(cardCopy(language()).notReady);
        return;
    }
    ClientReportOutbox& outbox = _s.outbox;
    ClientReportOptions options;
    options.seq = 0;
    // The click gets a flow id of its own, so it is not tied to the flow of the claim before it.
    // It runs detached, so connecting does not wait for it.
    detached(outbox.record(policyDetail(), QString::fromLatin1(RETENTION_FLOW), outbox.newFlowId(), ReportOutcome::ok,
                           QStringLiteral("checkin_connect_click"), options));
    const bool tun = cells.read(patchClashConfigProvider).tun.enable;
    _s.captureConnectClick();
    // With neither tun nor the system proxy on, the system proxy is switched on before the start;
    // if either is on already, the user's settings stay untouched.
    if (!tun && !cells.read(networkSettingProvider).systemProxy) {
        cells.notifier(networkSettingProvider).update([](NetworkProps props) {
            props.systemProxy = true;
            return props;
        });
    }
    // The delayed lambda holds a copy of the start callable and a pointer to the log, not the
    // card, so leaving the dashboard within the 300 ms does not leave it with a dead card.
    _s.debouncer.call(
        FunctionTag::updateStatus,
        [start = _s.start, log = &_s.log] { detached(startForReward(start, log)); }, CONNECT_DELAY);
    detached(outbox.flushEvents());
}
