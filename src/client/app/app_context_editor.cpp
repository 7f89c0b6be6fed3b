// The profile editing pages, opened over the root navigator.
#include "app/app_context.h"

#include "controller/app_controller.h"
#include "pages/edit_profile/edit_profile_opener.h"
#include "pages/editor/editor_page_model.h"
#include "common/utils.h"
#include "pages/override/override_page_model.h"
#include "pages/profiles/profiles_page_model.h"
#include "shell/picker.h"
#include "widgets/qml_dialog_service.h"

namespace {

// Pushes `page` with `model` as its "pageModel"; the model lives as long as the page (it goes
// with its `gone` signal), or goes at once when no page was made.
template <typename Model>
QCoro::Task<void> pushPageModel(DialogService& dialogs, Model* model, QUrl page, QString name) {
    // The connection is made before the push, so a model that reports `gone` while the push is
    // still pending is already scheduled for deletion. deleteLater waits for the event loop, which
    // lets the code that emitted the signal finish with the model first.
    QObject::connect(model, &Model::gone, model, &QObject::deleteLater);
    // The co_await can outlast the model: once the page closes, deleteLater may run before the
    // push ends. The QPointer then reads null, where the raw pointer would dangle in the catch
    // below.
    QPointer<Model> guard(model);
    try {
        co_await dialogs.push(PageRequest{std::move(page), {{QStringLiteral("pageModel"), QVariant::fromValue<QObject*>(model)}}, std::move(name)});
    } catch (...) {
        // Two cases need no delete here: a null guard means the model was already destroyed, and
        // isGone() means its deletion is left to the `gone` connection. Only a model that no page
        // took over is deleted directly.
        if (guard && !guard->isGone()) {
            delete guard.data();
        }
        throw;
    }
}

}  // namespace

QUrl AppContext::editorPageUrl() {
    return EditorPageModel::PAGE;
}

QCoro::Task<void> AppContext::openEditProfile(Profile profile) {
    AppController& controller = *_controller;
    EditProfileViewModel::Services services{
        .texts = *_localizations,
        .clock = *_clock,
        .global = *_global,
        .dialogs = *_dialogService,
        .runner = controller.runner(),
        .core = *_core,
        .profiles = controller.profiles(),
        .setup = controller.setup(),
        .picker = *_picker,
        .files = profileServices(),
        .log = *_print,
        .editorPage = editorPageUrl(),
    };
    // The services refer to objects of this context and of the controller, so both must stay alive
    // until the opened page has finished with them.
    co_await edit_profile::open(std::move(services), std::move(profile));
}

QCoro::Task<void> AppContext::openProfiles() {
    AppController& controller = *_controller;
    ProfilesPageModel::Services services{
        .cells = *_cells,
        .texts = *_localizations,
        .clock = *_clock,
        .global = *_global,
        .dialogs = *_dialogService,
        .runner = controller.runner(),
        .profiles = controller.profiles(),
        .setup = controller.setup(),
        .picker = *_picker,
        .clipboard = clipboard(),
        .paths = *_paths,
        .log = *_print,
        .editorPage = editorPageUrl(),
        .openEdit = [this](Profile profile) { return openEditProfile(std::move(profile)); },
        .openOverride = [this](qint64 id) { return openOverride(id); },
    };
    // The model is created without a parent, and pushPageModel takes charge of freeing it, on
    // success and on failure. The openEdit and openOverride callbacks capture this context, which
    // must therefore outlive the page.
    co_await pushPageModel(*_dialogService, new ProfilesPageModel(std::move(services)), ProfilesPageModel::PAGE,
                           QStringLiteral("/profiles"));
}

QCoro::Task<void> AppContext::openOverride(qint64 profileId) {
    OverridePageModel::Services services{
        .cells = *_cells,
        .texts = *_localizations,
        .global = *_global,
        .dialogs = *_dialogService,
        .setup = _controller->setup(),
        .ids = *_ids,
        .editorPage = editorPageUrl(),
        .selectionKey = _utils->id(),
    };
    co_await pushPageModel(*_dialogService, new OverridePageModel(std::move(services), profileId), OverridePageModel::PAGE,
                           QStringLiteral("/profiles/override"));
}
