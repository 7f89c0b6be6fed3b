// Route entry names come from the subscription. Any text either does not decode or decodes to a
// record with an id above 0 that re-encodes to a name decoding to the same record; the siblings
// of any name among any list share its type and id.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <cstdint>

#include "connect/route_failover.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Lines are names: the first is the selected entry, the rest the node's entries.
    const QStringList names = input.split(u'\n');
    for (const QString& name : names) {
        const std::optional<WrRouteName> route = WrRouteName::decode(name);
        if (!route) {
            continue;
        }
        FUZZ_CHECK(route->id > 0, name.toStdString());
        FUZZ_CHECK(WrRouteName::decode(route->encode()) == route, name.toStdString());
    }
    const std::optional<WrRouteName> selected = WrRouteName::decode(names.front());
    const QStringList siblings = siblingRouteEntries(names.front(), names.mid(1), {});
    FUZZ_CHECK(selected || siblings.isEmpty(), input.toStdString());
    for (const QString& sibling : siblings) {
        const std::optional<WrRouteName> route = WrRouteName::decode(sibling);
        FUZZ_CHECK(route && route->type == selected->type && route->id == selected->id && route->key != selected->key,
                   sibling.toStdString());
    }
    return 0;
}
