#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/setting_enums.h"
#include "models/toolkit_enums.h"

// The theme, window, proxies-page, WebDAV and hot-key settings of the application
// configuration, read and written by the record kit.

struct TextScale {
    bool enable = false;  // use `scale` instead of the system's text scale
    double scale = 1.0;
    bool operator==(const TextScale&) const = default;

    static TextScale fromJson(const Json& json);
};

struct ThemeProps {
    std::optional<qint64> primaryColor;  // ARGB; none takes the seed from the system
    std::vector<qint64> primaryColors = defaultPrimaryColors();
    ThemeMode themeMode = ThemeMode::dark;
    DynamicSchemeVariant schemeVariant = DynamicSchemeVariant::content;
    bool pureBlack = false;
    TextScale textScale;
    bool operator==(const ThemeProps&) const = default;

    // The seven colours offered for picking, in order.
    static std::vector<qint64> defaultPrimaryColors();

    // None gives defaultThemeProps(); a map that cannot be read gives defaultThemeProps() as a
    // whole. Never fails.
    static ThemeProps safeFromJson(const std::optional<Json>& json);
    static ThemeProps fromJson(const Json& json);
    // A copy with only the text scale replaced.
    ThemeProps copyWithTextScale(TextScale scale) const;
};

// The one shared default theme: the field defaults with the sixth palette colour as primary.
const ThemeProps& defaultThemeProps();

struct WindowProps {
    double width = 0.0;
    double height = 0.0;
    std::optional<double> top;
    std::optional<double> left;
    bool operator==(const WindowProps&) const = default;

    static WindowProps fromJson(const std::optional<Json>& json);
};

struct ProxiesStyleProps {
    ProxiesType type = ProxiesType::tab;
    ProxiesSortType sortType = ProxiesSortType::none;
    ProxiesLayout layout = ProxiesLayout::standard;
    ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
    ProxyCardType cardType = ProxyCardType::expand;
    bool operator==(const ProxiesStyleProps&) const = default;

    static ProxiesStyleProps fromJson(const std::optional<Json>& json);
};

// The WebDAV backup account. "uri" and "user" are required; the password is a secret: the
// preferences keep it in the secure store, and the text form shows a mask in its place.
struct DAVProps {
    QString uri;
    QString user;
    QString password;
    QString fileName = QStringLiteral("backup.zip");
    bool operator==(const DAVProps&) const = default;

    static DAVProps fromJson(const Json& json);
    // The server a password is given to: the address's scheme, host and port (the scheme's
    // default when none is written), and the account. "" for an address without a host.
    QString server() const;
};

// One global hot-key binding; it takes effect only with a key and at least one modifier.
struct HotKeyAction {
    HotAction action = HotAction::start;      // required in JSON
    std::optional<qint64> key;                // USB HID usage; none when unbound
    OrderedSet<KeyboardModifier> modifiers;  // duplicates collapse, order does not count
    bool operator==(const HotKeyAction&) const = default;

    static HotKeyAction fromJson(const Json& json);
};

template <>
struct record::Schema<TextScale> {
    static constexpr std::string_view name = "TextScale";
    static const auto& fields() {
        static const auto f = std::tuple{field("enable", &TextScale::enable), field("scale", &TextScale::scale)};
        return f;
    }
};

template <>
struct record::Schema<ThemeProps> {
    static constexpr std::string_view name = "ThemeProps";
    static const auto& fields() {
        using T = ThemeProps;
        static const auto f = std::tuple{
            field("primaryColor", &T::primaryColor),
            field("primaryColors", &T::primaryColors),
            field("themeMode", &T::themeMode),
            field("schemeVariant", &T::schemeVariant),
            field("pureBlack", &T::pureBlack),
            field("textScale", &T::textScale),
        };
        return f;
    }
};

template <>
struct record::Schema<WindowProps> {
    static constexpr std::string_view name = "WindowProps";
    static const auto& fields() {
        using W = WindowProps;
        static const auto f = std::tuple{field("width", &W::width), field("height", &W::height), field("top", &W::top),
                                         field("left", &W::left)};
        return f;
    }
};

template <>
struct record::Schema<ProxiesStyleProps> {
    static constexpr std::string_view name = "ProxiesStyleProps";
    static const auto& fields() {
        using P = ProxiesStyleProps;
        static const auto f = std::tuple{field("type", &P::type), field("sortType", &P::sortType), field("layout", &P::layout),
                                         field("iconStyle", &P::iconStyle), field("cardType", &P::cardType)};
        return f;
    }
};

template <>
struct record::Schema<DAVProps> {
    static constexpr std::string_view name = "DAVProps";
    static const auto& fields() {
        using D = DAVProps;
        static const auto f = std::tuple{
            field("uri", &D::uri).required(),
            field("user", &D::user).required(),
            // The text form never shows the secret.
            field("password", &D::password).textWith([](const QString&) { return QStringLiteral("******"); }),
            field("fileName", &D::fileName),
        };
        return f;
    }
};

template <>
struct record::Schema<HotKeyAction> {
    static constexpr std::string_view name = "HotKeyAction";
    static const auto& fields() {
        using H = HotKeyAction;
        static const auto f = std::tuple{field("action", &H::action).required(), field("key", &H::key),
                                         field("modifiers", &H::modifiers)};
        return f;
    }
};
