#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

#include <tsl/ordered_map.h>

#include "common/clock.h"
#include "common/enum_names.h"
#include "common/json_value.h"

class Preferences;

// The operations popups the back end sends with the ads feed, read strictly: a popup with any
// field out of shape is dropped whole, and the frequency gate with its stored ledger decides
// whether a popup may be shown again.

// What a popup's button or image leads to.
enum class OpsPopupLinkKind {
    none,    // nothing: the popup only closes
    web,     // an https page
    store,   // the store
    update,  // the self-update check
    plan,    // one plan of the store
};

// How often a popup may appear.
enum class OpsPopupFrequency {
    once,         // once ever
    daily,        // once per local calendar day
    everyLaunch,  // once per run
};

template <>
struct EnumInfo<OpsPopupLinkKind> {
    static constexpr std::string_view typeName = "OpsPopupLinkKind";
    static constexpr EnumEntry<OpsPopupLinkKind> entries[] = {
        {OpsPopupLinkKind::none, "none"},     {OpsPopupLinkKind::web, "web"},   {OpsPopupLinkKind::store, "store"},
        {OpsPopupLinkKind::update, "update"}, {OpsPopupLinkKind::plan, "plan"},
    };
};

template <>
struct EnumInfo<OpsPopupFrequency> {
    static constexpr std::string_view typeName = "OpsPopupFrequency";
    static constexpr EnumEntry<OpsPopupFrequency> entries[] = {
        {OpsPopupFrequency::once, "once"},
        {OpsPopupFrequency::daily, "daily"},
        {OpsPopupFrequency::everyLaunch, "everyLaunch", "every_launch"},
    };
};

// The frequency of its wire text ("once", "daily", "every_launch"); none for anything else.
std::optional<OpsPopupFrequency> parseOpsPopupFrequency(const Json& value);

// The address when `text` is an https address: at most 2048 characters, strictly parsed, a
// host and no user information; none otherwise.
std::optional<QUrl> opsPopupHttpsLink(const QString& text);

struct OpsPopupLink {
    OpsPopupLinkKind kind = OpsPopupLinkKind::none;
    QString webUrl;    // for web
    qint64 planId = 0;  // for plan

    bool operator==(const OpsPopupLink&) const = default;

    // "" (none), "app://store", "app://update", "app://plan/<1 to 10 digits, no leading 0>" or
    // an https address; none (the popup is refused) for any other value, texts or not.
    static std::optional<OpsPopupLink> parse(const Json& value);
    // The text it was read from.
    QString text() const;
};

// One popup; made only by parse.
struct OpsPopup {
    // Longest texts kept, in code points.
    static constexpr qsizetype TITLE_LIMIT = 120;
    static constexpr qsizetype BODY_LIMIT = 4000;
    static constexpr qsizetype BUTTON_LIMIT = 40;
    // A list keeps at most this many popups.
    static constexpr qsizetype LIST_LIMIT = 5;

    qint64 id = 0;
    QString version;
    bool closable = false;
    OpsPopupFrequency frequency = OpsPopupFrequency::once;
    QString imageUrl;  // empty, or an https address
    OpsPopupLink link;
    QString title;
    QString body;
    QString buttonText;
    double imageRatio = 0;  // width over height within 0.25..4, or 0 for none

    bool operator==(const OpsPopup&) const = default;

    bool hasImage() const { return !imageUrl.isEmpty(); }
    bool hasButton() const { return !buttonText.isEmpty(); }
    // "12@3": the id and the version, the popup's key in the ledger.
    QString ledgerKey() const;
    // `OpsPopup(id: 12, version: "3", frequency: daily, closable: true, link: "app://store",
    // image: yes)`.
    QString toString() const;

    // None unless every field holds, the popup shows an image or a title, and it can be left
    // (closable, a link or a button).
    static std::optional<OpsPopup> parse(const Json& value);
    // The accepted popups of a list, in order, at most LIST_LIMIT; none for a non-list.
    static QList<OpsPopup> parseList(const Json& value);
    // The popups of the feed's "mobile" map ("popups"); none for a non-map.
    static QList<OpsPopup> fromMobile(const Json& mobile);
};

// The local calendar date of `moment`, "2025-03-04".
QString opsPopupDay(WallTime moment);

// Ledger key → day it was last shown, oldest showing first.
using OpsPopupLedger = tsl::ordered_map<QString, QString>;

// The ledger kept in the preferences as one JSON object text.
class PrefsOpsPopupLedgerStore {
public:
    static constexpr auto KEY = "ops_popup.shown";

    explicit PrefsOpsPopupLedgerStore(Preferences& preferences) : _preferences(preferences) {}

    // The stored entries whose values are texts; empty when nothing readable is stored.
    OpsPopupLedger load();
    // Writes the ledger; a failure to store is ignored.
    void save(const OpsPopupLedger& ledger);

private:
    Preferences& _preferences;
};

// Whether a popup is due: at most once per run whatever its frequency, and otherwise by its
// frequency against the ledger. The ledger is read once, on first use, and kept in memory.
// One per popup host; on the event loop.
class OpsPopupFrequencyGate {
public:
    // The ledger keeps the latest showings of this many popups.
    static constexpr qsizetype LEDGER_LIMIT = 64;

    OpsPopupFrequencyGate(PrefsOpsPopupLedgerStore& store, Clock& clock) : _store(store), _clock(clock) {}

    bool due(const OpsPopup& popup);
    // Notes the popup as shown today (moving it to the newest end) and stores the ledger.
    void record(const OpsPopup& popup);
    const OpsPopupLedger& ledger();

private:
    PrefsOpsPopupLedgerStore& _store;
    Clock& _clock;
    std::optional<OpsPopupLedger> _ledger;
    QSet<QString> _shownThisRun;
};
