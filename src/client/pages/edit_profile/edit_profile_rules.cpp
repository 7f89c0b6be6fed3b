/*
 * Checks the form's texts and converts between them and a profile's fields, without any state. The
 * interval validator relies on the same parser that Save uses, so both accept the same texts.
 */
#include "pages/edit_profile/edit_profile_rules.h"

#include "common/string_extension.h"
#include "l10n/app_localizations.h"

namespace edit_profile_rules {

QString validateName(const QString& text, const AppLocalizations& texts) {
    return text.isEmpty() ? texts.profileNameNullValidationDesc() : QString();
}

QString validateUrl(const QString& text, const AppLocalizations& texts) {
    // Emptiness is tested first so that it gets its own message instead of the one for a malformed
    // URL.
    if (text.isEmpty()) {
        return texts.profileUrlNullValidationDesc();
    }
    if (!StringExtension::isUrl(text)) {
        return texts.profileUrlInvalidValidationDesc();
    }
    return {};
}

QString validateInterval(const QString& text, const AppLocalizations& texts) {
    if (text.isEmpty()) {
        return texts.profileAutoUpdateIntervalNullValidationDesc();
    }
    if (!parseMinutes(text)) {
        return texts.profileAutoUpdateIntervalInvalidValidationDesc();
    }
    return {};
}

std::optional<qint64> parseMinutes(const QString& text) {
    bool ok = false;
    const qint64 minutes = text.trimmed().toLongLong(&ok);
    // A duration in microseconds must hold it.
    constexpr qint64 LIMIT = std::numeric_limits<qint64>::max() / 60'000'000;
    // The limit is 153722867280 minutes; one more would overflow 64 bits once counted in
    // microseconds. Surrounding blanks are fine: " 15 " gives 15.
    if (!ok || minutes > LIMIT || minutes < -LIMIT) {
        return std::nullopt;
    }
    return minutes;
}

QString minutesText(Micros duration) {
    // Floor rounds towards minus infinity: 90 seconds give "1", and -90 seconds give "-2".
    return QString::number(std::chrono::floor<std::chrono::minutes>(duration).count());
}

Profile edited(const Profile& opened, const QString& label, const QString& url, bool autoUpdate, qint64 minutes) {
    // Starting from a copy carries over the id and the other fields the form does not show.
    Profile out = opened;
    out.label = label;
    out.url = url;
    out.autoUpdate = autoUpdate;
    out.autoUpdateDuration = std::chrono::minutes(minutes);
    return out;
}

QString editorTitle(const Profile& profile) {
    const QString label = profile.label.trimmed();
    return label.isEmpty() ? QString::number(profile.id) : label;
}

}  // namespace edit_profile_rules
