#pragma once

// The providers sheet's rules: its sections, a row's description and actions, and where a
// side-loaded file may be written.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/clock.h"
#include "models/external_provider.h"

class AppLocalizations;

namespace providers_sheet {

// One section: its title's message key and its providers in list order.
struct Section {
    QString titleKey;
    std::vector<ExternalProvider> providers;
    bool operator==(const Section&) const = default;
};

// "Proxy providers" then "Rule providers"; a section without providers is left out, and
// providers of another type are not listed.
std::vector<Section> sections(const std::vector<ExternalProvider>& providers);

// "1 day ago  ·  12 entries", the age alone for count 0, empty for an update at the 1970 start.
QString description(const ExternalProvider& provider, Clock& clock, const AppLocalizations& texts);

// Only HTTP providers can be synced one by one.
bool canSync(const ExternalProvider& provider);

// The file a side-load may write: `path` (relative paths from `folder`) with symbolic links
// resolved, when it names a file below `folder`; none otherwise (outside it, the folder itself,
// a folder inside it).
std::optional<QString> sideLoadTarget(const QString& path, const QString& folder);

// The picked bytes decoded strictly as UTF-8; the decoding error's text otherwise.
struct Decoded {
    std::optional<QString> text;
    QString error;
};
Decoded decodeStrictly(const QByteArray& bytes);

}  // namespace providers_sheet
