/*
 * Supplies the tray's English texts from a fixed table, searched from the top on each call.
 */
#include "common/tray_texts.h"

#include <QtCore/QStringView>

#include <utility>

namespace {

// Keys are compared exactly, including case, and their order does not matter while they stay
// unique; of two equal keys the first would win.
constexpr std::pair<QStringView, QStringView> ENGLISH[] = {
    {u"show", u"Show"},
    {u"connect", u"Connect"},
    {u"disconnect", u"Disconnect"},
    {u"selectNode", u"Select node"},
    {u"autoSelect", u"Auto select"},
    {u"standardMode", u"Standard Mode"},
    {u"enhancedMode", u"Enhanced Mode (TUN)"},
    {u"autoLaunch", u"Auto launch"},
    {u"exit", u"Exit"},
    {u"disconnected", u"Disconnected"},
    {u"connected", u"Connected"},
    {u"connecting", u"Connecting..."},
    {u"connSwitchingNode", u"Switching to a healthier node\u2026"},
    {u"connPhaseDegraded", u"Connected \u00B7 data issue"},
    {u"connPhaseFailed", u"Connection issue"},
    {u"rule", u"Rule"},
    {u"global", u"Global"},
};

}  // namespace

QString EnglishTrayTexts::text(const QString& key) const {
    for (const auto& [name, english] : ENGLISH) {
        if (name == key) {
            return english.toString();
        }
    }
    // An unknown key comes back as its own text, so the result is not blank for it.
    return key;
}
