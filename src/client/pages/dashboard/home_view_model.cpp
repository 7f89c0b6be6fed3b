#include "pages/dashboard/home_view_model.h"

#include "common/num_ext.h"
#include "common/string_extension.h"
#include "l10n/app_localizations.h"
#include "l10n/intl/messages_all.h"
#include "models/traffic.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"

namespace {

// The core's own global group is not the one the user picks from.
constexpr auto HOME_GLOBAL_GROUP = "GLOBAL";
// The catalogue's key of the connection while the core starts.
constexpr auto HOME_CONNECTING_KEY = "homeConnecting";

QString homeBytes(qint64 bytes) { return TrafficShowExt::show(NumExt::traffic(static_cast<double>(bytes))); }

// A key without an accessor: the current catalogue's text, or the English one's before the first
// load, as the accessors fall back to English.
QString homeText(const AppLocalizations& texts, const char* key) {
    const QString name = QString::fromLatin1(key);
    const QString text = texts.lookup(name);
    if (text != name) {
        return text;
    }
    try {
        if (const MessageLookup* english = texts.messages()._findExact(QStringLiteral("en"))) {
            if (const MessageEntry* entry = english->find(name)) {
                return entry->text;
            }
        }
    } catch (const CatalogueError&) {
        // A broken English catalogue leaves the key, as lookup() does.
    }
    return name;
}

}  // namespace

HomeTexts homeTexts(const AppLocalizations& texts, const std::optional<Profile>& profile, const std::vector<Group>& groups,
                    bool started, CoreStatus status) {
    HomeTexts shown;
    if (profile) {
        shown.profileLabel = StringExtension::shownName(profile->label);
        if (const auto& info = profile->subscriptionInfo) {
            shown.traffic = QStringLiteral("%1 %2 · %3 %4 · %5 %6")
                                .arg(texts.upload(), homeBytes(info->upload), texts.download(), homeBytes(info->download),
                                     texts.totalLabel(), homeBytes(info->total));
        }
    }
    for (const Group& group : groups) {
        if (group.type != GroupType::Selector || group.name == QLatin1String(HOME_GLOBAL_GROUP)) {
            continue;
        }
        shown.groupName = StringExtension::shownName(group.name);
        for (const Proxy& node : group.all) {
            const bool selected = group.now && *group.now == node.name;
            shown.nodes << (selected ? QStringLiteral("● ") : QStringLiteral("  ")) + StringExtension::shownName(node.name);
        }
        break;
    }
    if (started) {
        shown.connection = texts.connected();
    } else if (status == CoreStatus::connecting) {
        shown.connection = homeText(texts, HOME_CONNECTING_KEY);
    } else {
        shown.connection = texts.disconnected();
    }
    return shown;
}

HomeViewModel::HomeViewModel(ProviderContainer& cells, const AppLocalizations& texts, QObject* parent)
    : QObject(parent), _cells(cells), _localizations(texts) {
    connect(&texts, &AppLocalizations::textsChanged, this, &HomeViewModel::refresh);
    _watches.push_back(_cells.watch(currentProfileProvider, [this] { refresh(); }));
    // The raw groups: the derived group state leaves out each group's current node.
    _watches.push_back(_cells.watch(groupsProvider, [this] { refresh(); }));
    _watches.push_back(_cells.watch(isStartProvider, [this] { refresh(); }));
    _watches.push_back(_cells.watch(coreStatusProvider, [this] { refresh(); }));
    refresh();
}

void HomeViewModel::refresh() {
    HomeTexts next = homeTexts(_localizations, _cells.read(currentProfileProvider), _cells.read(groupsProvider),
                               _cells.read(isStartProvider), _cells.read(coreStatusProvider));
    if (next != _texts) {
        _texts = std::move(next);
        emit changed();
    }
}
