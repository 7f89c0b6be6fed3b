/*
 * Chooses one message catalogue by the locale's language and fills the whole set of repair texts
 * from it.
 */
#include "pages/repair/repair_texts.h"

#include "l10n/intl/messages_all.h"
#include "l10n/locale_rules.h"

namespace {

// The catalogue read when the chosen one cannot be.
constexpr auto FALLBACK_CATALOGUE = "en";

}  // namespace

RepairTexts repairStr(MessageRegistry& catalogues, const QString& locale) {
    const char* name = locale_rules::chooseCodeText<const char*>(locale, FALLBACK_CATALOGUE, "ja", "ru", "zh_CN");
    const MessageLookup* catalogue =
        readableCatalogue(catalogues, QString::fromLatin1(name), QString::fromLatin1(FALLBACK_CATALOGUE));
    // With no catalogue to read, not even the fallback, the caller gets a set of empty strings.
    if (catalogue == nullptr) {
        return {};
    }
    const auto text = [catalogue](const char* key) { return catalogueText(*catalogue, key); };
    // Filled by position, so the keys must keep the order of the fields in RepairTexts. All are
    // QString: two swapped lines would still compile and show the wrong texts.
    return {text("repairDiagnostics"),
            text("repairReconnect"),
            text("repairCancel"),
            text("repairReconnecting"),
            text("repairReconnectedRetrying"),
            text("repairRestored"),
            text("repairStillFailing"),
            text("repairServerUnreachableTitle"),
            text("repairServerUnreachableBody"),
            text("repairSubscriptionFailedTitle"),
            text("repairSubscriptionFailedBody")};
}
