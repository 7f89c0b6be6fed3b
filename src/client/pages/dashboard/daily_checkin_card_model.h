#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/daily_checkin.h"
#include "common/async/shared_result.h"
#include "controller/start_gate.h"
#include "enum/core_enums.h"
#include "l10n/copy_table.h"
#include "providers/cell.h"

class AppLifecycleSource;
class AppLocalizations;
class Clock;
class ClientReportOutbox;
class Debouncer;
class GatewayClient;
class GlobalState;
class LogSink;
class ProviderContainer;
class Timer;
class UrlLauncher;
enum class AppLifecycleState;
enum class PageLabel;

// The daily check-in card's and its ad page's decisions, pure.
namespace daily_checkin_card {

using copy_table::CopyLanguage;
// The column of the card's and the ad page's own text tables, by the language code of a locale
// name: "zh" (both Chinese locales), "ja", "ru"; every other code, Persian too, reads English.
CopyLanguage copyLanguageOf(const QString& locale);

struct CardCopy {
    QString claimLabel, claimedLabel, connectNowLabel, connectingLabel, limitLabel;
    QString limitTitle, limitBody, connectToUseBody, streakBody, claimFailed, notReady;
    QString dailyRewardPrefix;
    // Claimed today: head, the amount with a leading blank (or nothing), middle, streak, tail.
    QString claimedHead, claimedMiddle, claimedTail;
    // Reward added: head, amount, tail.
    QString addedHead, addedTail;

    QString dailyReward(const QString& amount) const { return dailyRewardPrefix + amount; }
    QString claimedToday(const QString& amount, qint64 streak) const;
    QString rewardAdded(const QString& amount) const { return addedHead + amount + addedTail; }
};
const CardCopy& cardCopy(CopyLanguage language);

struct AdCopy {
    QString pageTitle, label, failure, note, learnMore, continueLabel, loading, linkFailure;
    QString countdownText;  // "{0}" stands for the seconds left

    QString countdown(qint64 remaining) const {
        return QString(countdownText).replace(QLatin1String("{0}"), QString::number(remaining));
    }
};
const AdCopy& adCopy(CopyLanguage language);

// A byte count as the card shows it: "" below 1, whole MB below 2^30, else GB with one decimal
// unless whole.
QString _formatReward(qint64 bytes);

// Not checked in today, no next reward, a cap above 0 and the period's grants at least at it.
bool capReached(const DailyCheckinStatus& status);

// What the card shows. Hidden unless visible with a status.
struct CardInputs {
    bool visible = false;
    std::optional<DailyCheckinStatus> status;
    bool claiming = false;
    QString message;  // replaces the subtitle
    bool running = false;
    CoreStatus core = CoreStatus::disconnected;
};
enum class CardAction { none, claim, connect };
struct CardView {
    bool shown = false;
    QString headline;
    QString subtitle;
    bool subtitleError = false;
    QString buttonLabel;  // empty while the spinner shows
    bool spinner = false;
    bool enabled = false;
    CardAction action = CardAction::none;
    bool operator==(const CardView&) const = default;
};
CardView cardViewOf(const CardInputs& in, const CardCopy& copy);

}  // namespace daily_checkin_card

// The ad page shown before a claim: the 5 s load limit, the impression on the first frame, and
// the 1 s countdown that holds while the client is not in the foreground. It ends once: with
// true when the user continues, with false when the page goes any other way (back, the card
// gone). Timers on the injected clock; on the event loop.
class CheckinAdViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pageTitle READ pageTitle CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString failureText READ failureText CONSTANT)
    Q_PROPERTY(QString learnMoreText READ learnMoreText CONSTANT)
    Q_PROPERTY(QString adTitle READ adTitle CONSTANT)
    Q_PROPERTY(QString adBody READ adBody CONSTANT)
    Q_PROPERTY(QString imageUrl READ imageUrl CONSTANT)
    Q_PROPERTY(int remaining READ remaining NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(bool learnMore READ learnMore NOTIFY changed)
    Q_PROPERTY(QString continueText READ continueText NOTIFY changed)

public:
    static constexpr std::chrono::seconds LOAD_LIMIT{5};
    static constexpr std::chrono::seconds TICK{1};

    struct Services {
        Clock& clock;
        AppLifecycleSource& lifecycle;
        UrlLauncher& launcher;
        // "impression" or "click" for the ad's creative; never blocks.
        std::function<void(const QString& kind)> report;
        // A short message over the page.
        std::function<void(const QString&)> notify;
    };

    CheckinAdViewModel(Services services, CheckinAd ad, daily_checkin_card::CopyLanguage language,
                       QObject* parent = nullptr);
    ~CheckinAdViewModel() override;

    QString pageTitle() const { return _copy.pageTitle; }
    QString label() const { return _copy.label; }
    QString note() const { return _copy.note; }
    QString failureText() const { return _copy.failure; }
    QString learnMoreText() const { return _copy.learnMore; }
    QString adTitle() const { return _ad.title; }
    QString adBody() const { return _ad.body; }
    QString imageUrl() const { return _ad.imageUrl; }
    int remaining() const { return static_cast<int>(_remaining); }
    bool shown() const { return _shown; }
    bool failed() const { return _failed; }
    bool canContinue() const { return _failed || (_shown && _remaining == 0); }
    bool learnMore() const { return _ad.linkUrl.has_value() && _shown && !_failed; }
    QString continueText() const;
    const CheckinAd& ad() const { return _ad; }
    // How the page ended: true to claim, false otherwise; set once.
    SharedResult<bool> result() const { return _result; }

    // The image has its first frame (after that frame), or could not be loaded.
    Q_INVOKABLE void imageReady();
    Q_INVOKABLE void loadFailed();
    // The continue button: ends with true when enabled. Answers whether it ended.
    Q_INVOKABLE bool continueCheckin();
    // The page left without continuing (back, or the page destroyed).
    Q_INVOKABLE void leave();
    Q_INVOKABLE void openLink();

signals:
    void changed();

private:
    void onLifecycle(AppLifecycleState state);
    void tick();
    void end(bool claim);

    Services _s;
    CheckinAd _ad;
    daily_checkin_card::AdCopy _copy;
    qint64 _remaining = 0;
    bool _shown = false;
    bool _failed = false;
    bool _foreground = true;
    std::unique_ptr<Timer> _loadTimer;
    std::unique_ptr<Timer> _countdown;
    SharedResult<bool> _result;
};

// The daily reward strip: loads the remote switch and the status, claims (through the ad page
// when the back end attaches an ad) and connects so the reward can be used. Each card loads at
// creation, every 60 s while the client is active, on becoming active and when a claim made
// elsewhere changes the check-in. Timers on the injected clock; on the event loop; one per
// dashboard page, gone with it.
class DailyCheckinCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool subtitleError READ subtitleError NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool spinner READ spinner NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool claiming READ claiming NOTIFY changed)

public:
    static constexpr std::chrono::seconds RELOAD_INTERVAL{60};
    static constexpr std::chrono::seconds STATUS_LIMIT{3};
    static constexpr std::chrono::milliseconds CONNECT_DELAY{300};

    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        GlobalState& global;
        GatewayClient& gateway;
        ClientReportOutbox& outbox;
        Clock& clock;
        AppLifecycleSource& lifecycle;
        UrlLauncher& launcher;
        Debouncer& debouncer;
        LogSink& log;
        std::function<void()> captureConnectClick;
        std::function<QCoro::Task<StartOutcome>()> start;
        // A short message over the page.
        std::function<void(const QString&)> notify;
    };

    explicit DailyCheckinCardModel(Services services, QObject* parent = nullptr);
    ~DailyCheckinCardModel() override;

    bool shown() const { return _view.shown; }
    QString headline() const { return _view.headline; }
    QString subtitle() const { return _view.subtitle; }
    bool subtitleError() const { return _view.subtitleError; }
    QString buttonLabel() const { return _view.buttonLabel; }
    bool spinner() const { return _view.spinner; }
    bool buttonEnabled() const { return _view.enabled; }
    bool loading() const { return _loading; }
    bool claiming() const { return _claiming; }
    const std::optional<DailyCheckinStatus>& status() const { return _status; }
    const daily_checkin_card::CardView& view() const { return _view; }

    Q_INVOKABLE void load();
    // The button: claims or connects, as the view says.
    Q_INVOKABLE void press();
    void claim();
    void connectForReward();

signals:
    void changed();
    // The ad page to push on the dashboard's navigator; it ends through the model's result.
    void adRequested(QObject* adModel);

private:
    QCoro::Task<void> _load(QPointer<DailyCheckinCardModel> self);
    QCoro::Task<void> _claim(QPointer<DailyCheckinCardModel> self);
    void rebuild();
    void onLifecycle(AppLifecycleState state);
    daily_checkin_card::CopyLanguage language() const;

    Services _s;
    bool _loading = false;
    bool _visible = false;
    bool _claiming = false;
    QString _message;
    std::optional<DailyCheckinStatus> _status;
    daily_checkin_card::CardView _view;
    bool _active = true;
    std::unique_ptr<Timer> _reloadTimer;
    std::vector<Subscription> _watches;
    QPointer<CheckinAdViewModel> _adPage;
};
