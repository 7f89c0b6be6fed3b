/*
 * Compares generated colour schemes with a JSON fixture of expected role colours, then tests the
 * Hct conversion by itself. Each fixture case supplies a seed, a brightness and a variant; the
 * scheme built from them is asked for each role, and the result is compared as text.
 */
#include "theme/dynamic_scheme.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "models/toolkit_enums.h"
#include "support/fixtures.h"

namespace {

using material::Role;

// Drops the leading "#" and reads the rest as hexadecimal; text without a leading hex digit there
// makes stoul throw.
QRgb parseArgb(const std::string& hex) { return static_cast<QRgb>(std::stoul(hex.substr(1), nullptr, 16)); }

// Ten bytes hold "#", eight digits and the terminator.
std::string hexOf(QRgb argb) {
    char text[10];
    std::snprintf(text, sizeof text, "#%08X", argb);
    return text;
}

DynamicSchemeVariant variantNamed(const std::string& name) {
    for (const auto& entry : EnumInfo<DynamicSchemeVariant>::entries) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    throw std::runtime_error("unknown variant " + name);
}

// Every role of every committed case equals the reference library's value.
TEST(DynamicSchemeTest, everyRoleMatchesTheReferenceLibrary) {
    const auto cases = nlohmann::json::parse(readFixture("color_scheme/color_schemes.json"));
    // Without this floor, an empty fixture would skip the loop and pass.
    ASSERT_GT(cases.size(), 200u);
    std::map<std::string, Role> roles;
    for (std::size_t i = 0; i < material::ROLE_COUNT; ++i) {
        roles.emplace(std::string(material::roleName(static_cast<Role>(i))), static_cast<Role>(i));
    }
    int mismatches = 0;
    for (const auto& c : cases) {
        const std::string seed = c.at("seed");
        const std::string brightness = c.at("brightness");
        const std::string variant = c.at("variant");
        // The OR forces the seed opaque, whatever alpha the fixture gives.
        const material::DynamicScheme scheme(material::Hct(parseArgb(seed) | 0xFF000000u), variantNamed(variant), brightness == "dark");
        // Equal counts, together with the name lookup below, mean that no role is left out.
        ASSERT_EQ(c.at("roles").size(), material::ROLE_COUNT) << seed << " " << brightness << " " << variant;
        for (const auto& [name, expected] : c.at("roles").items()) {
            ASSERT_TRUE(roles.contains(name)) << name;
            const std::string actual = hexOf(scheme.argb(roles.at(name)));
            // The counter rises only on a difference, because && stops early; the first 20 are
            // printed and the final check still sees the total.
            if (actual != expected.get<std::string>() && ++mismatches <= 20) {
                ADD_FAILURE() << seed << " " << brightness << " " << variant << " " << name << ": " << actual << " != "
                              << expected.get<std::string>();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(DynamicSchemeTest, hctRoundTripsAndSolvesToTheAskedTone) {
    for (QRgb argb : {0xFF000000u, 0xFFFFFFFFu, 0xFF6750A4u, 0xFF03A9F4u, 0xFFFFFF00u}) {
        const material::Hct hct(argb);
        EXPECT_EQ(material::Hct::from(hct.hue(), hct.chroma(), hct.tone()).toInt(), argb) << hexOf(argb);
    }
    const material::Hct solved = material::Hct::from(250, 200, 40);  // more chroma than sRGB holds
    EXPECT_NEAR(solved.tone(), 40, 0.5);
    EXPECT_NEAR(solved.hue(), 250, 1.0);
    EXPECT_LT(solved.chroma(), 200);
}

}  // namespace
