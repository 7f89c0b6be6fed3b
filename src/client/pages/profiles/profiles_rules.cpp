#include "pages/profiles/profiles_rules.h"

#include "common/string_extension.h"
#include "l10n/app_localizations.h"

namespace profiles_rules {

QStringList menuEntries(const Profile& profile) {
    const bool url = !profile.url.isEmpty();
    QStringList entries{QStringLiteral("edit"), QStringLiteral("preview")};
    if (url) {
        entries << QStringLiteral("sync");
    }
    entries << QStringLiteral("more") << QStringLiteral("more/override");
    if (url) {
        entries << QStringLiteral("more/copyLink");
    }
    entries << QStringLiteral("more/exportFile") << QStringLiteral("delete");
    return entries;
}

QString validateUrl(const QString& text, const AppLocalizations& texts) {
    if (text.isEmpty()) {
        return texts.emptyTip(QString()).trimmed();
    }
    if (!StringExtension::isUrl(text)) {
        return texts.urlTip().trimmed();
    }
    return {};
}

int reorderTarget(int from, int to) { return from < to ? to - 1 : to; }

QString idText(qint64 id) { return QString::number(id); }

std::optional<qint64> idOf(const QString& text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

}  // namespace profiles_rules
