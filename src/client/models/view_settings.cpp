/*
 * Reads the view settings from JSON, supplies their defaults and derives the text that names a
 * WebDAV server. The readers differ in how they treat bad input: some fill in defaults for a
 * missing value, and only the safe theme reader also catches a RecordError.
 */
#include "models/view_settings.h"

#include <QtCore/QUrl>

namespace {

// The palette offered for picking, in order; the sixth is the default seed.
constexpr qint64 PRIMARY_COLORS[] = {0xFF795548, 0xFF03A9F4, 0xFFFFFF00, 0xFFBBC9CC, 0xFFABD397, 0xFFD8C0C3, 0xFF665390};
constexpr qint64 DEFAULT_PRIMARY_COLOR = 0xFFD8C0C3;

// A missing value and a JSON null both give a default-built R. A RecordError from a present value
// is not caught here and reaches the caller.
template <typename R>
R readOrDefault(const std::optional<Json>& json) {
    return json && !json->is_null() ? record::fromJson<R>(*json) : R{};
}

}  // namespace

TextScale TextScale::fromJson(const Json& json) { return record::fromJson<TextScale>(json); }

std::vector<qint64> ThemeProps::defaultPrimaryColors() { return {std::begin(PRIMARY_COLORS), std::end(PRIMARY_COLORS)}; }

ThemeProps ThemeProps::safeFromJson(const std::optional<Json>& json) {
    if (!json || json->is_null()) {
        return defaultThemeProps();
    }
    // One unreadable field discards the whole stored theme; no partly read theme is returned.
    try {
        return fromJson(*json);
    } catch (const RecordError&) {
        return defaultThemeProps();
    }
}

ThemeProps ThemeProps::fromJson(const Json& json) { return record::fromJson<ThemeProps>(json); }

ThemeProps ThemeProps::copyWithTextScale(TextScale scale) const {
    ThemeProps out = *this;
    out.textScale = scale;
    return out;
}

// Built once, on the first call, and shared by reference afterwards, so a caller that wants
// changes needs its own copy.
const ThemeProps& defaultThemeProps() {
    static const ThemeProps props = [] {
        ThemeProps p;
        p.primaryColor = DEFAULT_PRIMARY_COLOR;
        return p;
    }();
    return props;
}

WindowProps WindowProps::fromJson(const std::optional<Json>& json) { return readOrDefault<WindowProps>(json); }

ProxiesStyleProps ProxiesStyleProps::fromJson(const std::optional<Json>& json) { return readOrDefault<ProxiesStyleProps>(json); }

DAVProps DAVProps::fromJson(const Json& json) { return record::fromJson<DAVProps>(json); }

QString DAVProps::server() const {
    const QUrl url(uri);
    // Text without a scheme, such as "dav", can still parse as a valid relative URL, hence the
    // extra check for a host.
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    const QString scheme = url.scheme().toLower();
    // Used only when the URL names no port: ftp then shows 21, while an explicit 8080 stays 8080.
    const int fallback = scheme == u"https" ? 443 : scheme == u"ftp" ? 21 : 80;
    return scheme + QStringLiteral("://") + url.host() + u':' + QString::number(url.port(fallback)) + u' ' + user;
}

HotKeyAction HotKeyAction::fromJson(const Json& json) { return record::fromJson<HotKeyAction>(json); }
