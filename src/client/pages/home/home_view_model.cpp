/*
 * Builds the home page's texts from four cells: the profile, the groups, the started flag and the
 * core status. A change in one of them makes refresh() read all four again. homeTexts works only
 * on the values passed to it, and changed() is emitted only when the new texts differ from the
 * old.
 */
#include "pages/home/home_view_model.h"

#include "common/num_ext.h"
#include "common/string_extension.h"
#include "models/traffic.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"

namespace {

// The core's own global group is not the one the user picks from.
constexpr auto HOME_GLOBAL_GROUP = "GLOBAL";

QString homeBytes(qint64 bytes) { return TrafficShowExt::show(NumExt::traffic(static_cast<double>(bytes))); }

}  // namespace

HomeTexts homeTexts(const std::optional<Profile>& profile, const std::vector<Group>& groups, bool started,
                    CoreStatus status) {
    HomeTexts texts;
    if (profile) {
        texts.profileLabel = StringExtension::shownName(profile->label);
        if (const auto& info = profile->subscriptionInfo) {
            texts.traffic = QStringLiteral("Upload %1 · Download %2 · Total %3")
                                .arg(homeBytes(info->upload), homeBytes(info->download), homeBytes(info->total));
        }
    }
    for (const Group& group : groups) {
        // The first selector group other than the global one supplies the name and nodes, and the
        // break below ends the search there. Without such a group both keep their defaults.
        if (group.type != GroupType::Selector || group.name == QLatin1String(HOME_GLOBAL_GROUP)) {
            continue;
        }
        texts.groupName = StringExtension::shownName(group.name);
        for (const Proxy& node : group.all) {
            // `now` may be empty, and then no node gets the mark.
            const bool selected = group.now && *group.now == node.name;
            texts.nodes << (selected ? QStringLiteral("● ") : QStringLiteral("  ")) + StringExtension::shownName(node.name);
        }
        break;
    }
    // The started flag outranks the status: started while the core is still connecting reads as
    // connected.
    if (started) {
        texts.connection = QStringLiteral("Connected");
    } else if (status == CoreStatus::connecting) {
        texts.connection = QStringLiteral("Connecting…");
    } else {
        texts.connection = QStringLiteral("Disconnected");
    }
    return texts;
}

HomeViewModel::HomeViewModel(ProviderContainer& cells, QObject* parent) : QObject(parent), _cells(cells) {
    _watches.push_back(_cells.watch(currentProfileProvider, [this] { refresh(); }));
    // The raw groups: the derived group state leaves out each group's current node.
    _watches.push_back(_cells.watch(groupsProvider, [this] { refresh(); }));
    _watches.push_back(_cells.watch(isStartProvider, [this] { refresh(); }));
    _watches.push_back(_cells.watch(coreStatusProvider, [this] { refresh(); }));
    // The watches report later changes, so the first texts are built here.
    refresh();
}

void HomeViewModel::refresh() {
    HomeTexts next = homeTexts(_cells.read(currentProfileProvider), _cells.read(groupsProvider),
                               _cells.read(isStartProvider), _cells.read(coreStatusProvider));
    if (next != _texts) {
        _texts = std::move(next);
        emit changed();
    }
}
