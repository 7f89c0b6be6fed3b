/*
 * Turns a profile into an editor page in one pass: build the configuration, encode it, push the
 * page with the text as a property. The two slow steps come first, so the check of the alive flag
 * stands directly before the dialog service is used.
 */
#include "controller/profile_preview.h"

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include "common/dialog_service.h"
#include "common/string_extension.h"
#include "config/encode_tasks.h"
#include "controller/setup_controller_ext.h"

namespace {
// The pushed code editor's route.
constexpr auto EDITOR_ROUTE = "/editor";
// The YAML text of an empty map, shown when the configuration cannot be encoded.
constexpr auto EMPTY_MAP = "{}";
}  // namespace

QCoro::Task<void> showProfilePreview(SetupControllerExt& setup, DialogService& dialogs, QUrl editorPage, Profile profile,
                                     std::shared_ptr<bool> alive) {
    const QString title = StringExtension::shownName(ProfileExtension::realLabel(profile));
    // Outside the try block, so an exception from building reaches the caller, whereas one from
    // encoding is replaced by the empty map.
    Json config = co_await setup.getProfileWithId(profile.id);
    std::string yaml;
    try {
        yaml = co_await encodeYamlTask(std::move(config));
    } catch (const std::exception&) {
        yaml = EMPTY_MAP;
    }
    // The page that asked may have closed during either await.
    if (!*alive) {
        co_return;
    }
    QVariantMap properties{{QStringLiteral("title"), title},
                           {QStringLiteral("initialText"), QString::fromStdString(yaml)},
                           {QStringLiteral("languages"), QStringList{QStringLiteral("yaml")}}};
    co_await dialogs.push(PageRequest{std::move(editorPage), std::move(properties), QString::fromLatin1(EDITOR_ROUTE)});
}
