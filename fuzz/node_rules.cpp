// The node page's rules over the groups a subscription shapes. For any JSON list of groups (each
// read as the core reports one; those that do not read are left out): the page's nodes are
// members of the main group; every filter keeps a part of them in their order; each filter item
// counts what its filter keeps; and the rows of every filter close each card they open, list
// only nodes of that filter and leave out none.
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/json_parse.h"
#include "common/record.h"
#include "fuzz_support.h"
#include "models/group.h"
#include "pages/node_selection/node_selection_rules.h"

namespace {

using namespace node_selection;

std::string shownGroups(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::vector<Group> groupsOf(const Json& value) {
    std::vector<Group> groups;
    if (!value.is_array()) {
        return groups;
    }
    for (const Json& item : value) {
        try {
            groups.push_back(record::read<Group>(item));
        } catch (const RecordError&) {
        }
    }
    return groups;
}

bool keepsOrder(const std::vector<Proxy>& part, const std::vector<Proxy>& whole) {
    std::size_t at = 0;
    for (const Proxy& proxy : part) {
        while (at < whole.size() && !(whole[at] == proxy)) {
            ++at;
        }
        if (at == whole.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

void checkRows(const std::vector<node_selection::Row>& rows, const std::vector<Proxy>& ranked, const std::string& shown) {
    bool open = false;
    std::size_t nodes = 0;
    for (const node_selection::Row& row : rows) {
        FUZZ_CHECK(!(row.firstInCard && open), shown);
        open = open || row.firstInCard;
        if (row.kind == RowKind::node) {
            FUZZ_CHECK(open, shown);
            const bool listed = std::any_of(ranked.begin(), ranked.end(), [&row](const Proxy& p) { return p.name == row.name; });
            FUZZ_CHECK(listed, shown);
            ++nodes;
        }
        if (row.lastInCard) {
            FUZZ_CHECK(open, shown);
            open = false;
        }
    }
    FUZZ_CHECK(!open, shown);
    FUZZ_CHECK(nodes == ranked.size(), shown);
}

void readGroups(const Json& value) {
    const std::vector<Group> groups = groupsOf(value);
    const std::string shown = shownGroups(value);
    const std::vector<Proxy> nodes = pageNodes(groups);
    const Group* main = mainGroup(groups);
    FUZZ_CHECK(main != nullptr || nodes.empty(), shown);
    if (main != nullptr) {
        FUZZ_CHECK(keepsOrder(nodes, main->all), shown);
    }
    // Every other node counts as a VIP line, with one locked teaser.
    VipLinesView vip;
    for (std::size_t i = 0; i < nodes.size(); i += 2) {
        vip.vipNames.insert(nodes[i].name);
    }
    if (!nodes.empty()) {
        vip.lockedRows.push_back(LockedVipNode{.name = QStringLiteral("locked")});
    }
    const FilterLabels labels{QStringLiteral("All"), QStringLiteral("VIP"), QStringLiteral("Other"),
                              [](const QString& key) { return key; }};
    const std::vector<FilterItem> items = filterItems(nodes, vip, labels);
    FUZZ_CHECK(!items.empty() && items.front().key == QLatin1String(ALL), shown);
    std::set<QString> keys;
    for (const FilterItem& item : items) {
        FUZZ_CHECK(keys.insert(item.key).second, shown);
        FUZZ_CHECK(shownKey(items, item.key) == item.key, shown);
        const std::vector<Proxy> kept = filterProxies(nodes, item.key, vip);
        FUZZ_CHECK(keepsOrder(kept, nodes), shown);
        if (item.key != QLatin1String(ALL) && !item.vip) {
            FUZZ_CHECK(item.count == int(kept.size()) && item.count > 0, shown);
        }
        ListInputs in;
        in.filterKey = item.key;
        in.ranked = kept;
        in.vip = vip;
        in.selected = kept.empty() ? QString() : kept.back().name;
        in.blocked = [](const QString& name) { return name.size() % 3 == 0; };
        in.showIntro = true;
        checkRows(listRows(in, ListTexts{}), kept, shown);
    }
    FUZZ_CHECK(shownKey(items, QStringLiteral("no such key")) == QLatin1String(ALL), shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJson(std::string(fuzz::textOf(data, size)));
    if (!value.is_discarded()) {
        readGroups(value);
    }
    return 0;
}
