#pragma once

#include <QtCore/QString>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

// Names of an enumeration, declared once per type by specialising EnumInfo:
//
//   template <> struct EnumInfo<DnsMode> {
//       static constexpr std::string_view typeName = "DnsMode";
//       static constexpr EnumEntry<DnsMode> entries[] = {
//           {DnsMode::normal, "normal"}, {DnsMode::fakeIp, "fakeIp", "fake-ip"}};
//   };
//
// `name` is the value's identifier (used in text forms, "DnsMode.fakeIp"); `wire` is what JSON
// and other stored forms carry, the identifier itself unless given. A given wire name may be
// the empty text (ExternalControllerStatus.close is stored as "").
template <typename E>
struct EnumEntry {
    E value;
    std::string_view name;
    std::optional<std::string_view> wire = std::nullopt;

    constexpr std::string_view wireName() const { return wire ? *wire : name; }
};

template <typename E>
struct EnumInfo;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires {
    EnumInfo<E>::typeName;
    EnumInfo<E>::entries;
};

template <NamedEnum E>
constexpr const EnumEntry<E>* enumEntry(E value) {
    for (const auto& entry : EnumInfo<E>::entries) {
        if (entry.value == value) {
            return &entry;
        }
    }
    return nullptr;
}

// The identifier of `value` ("fakeIp").
template <NamedEnum E>
constexpr std::string_view enumName(E value) {
    const auto* entry = enumEntry(value);
    return entry ? entry->name : std::string_view{};
}

// The stored form of `value` ("fake-ip").
template <NamedEnum E>
constexpr std::string_view wireName(E value) {
    const auto* entry = enumEntry(value);
    return entry ? entry->wireName() : std::string_view{};
}

// The value whose stored form is exactly `wire`; none for any other text.
template <NamedEnum E>
constexpr std::optional<E> enumFromWire(std::string_view wire) {
    for (const auto& entry : EnumInfo<E>::entries) {
        if (entry.wireName() == wire) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// The value whose identifier is exactly `name`.
template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
    for (const auto& entry : EnumInfo<E>::entries) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// The identifier ("fakeIp") and the stored form ("fake-ip") as texts.
template <NamedEnum E>
QString enumNameText(E value) {
    const auto name = enumName(value);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}
template <NamedEnum E>
QString wireNameText(E value) {
    const auto wire = wireName(value);
    return QString::fromLatin1(wire.data(), static_cast<qsizetype>(wire.size()));
}

// The text form "TypeName.identifier".
template <NamedEnum E>
QString enumText(E value) {
    const auto type = EnumInfo<E>::typeName;
    const auto name = enumName(value);
    return QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())) + u'.' +
           QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Every value in declaration order.
template <NamedEnum E>
constexpr auto enumValues() {
    constexpr auto count = std::size(EnumInfo<E>::entries);
    std::array<E, count> out{};
    std::ranges::transform(EnumInfo<E>::entries, out.begin(), [](const auto& e) { return e.value; });
    return out;
}
