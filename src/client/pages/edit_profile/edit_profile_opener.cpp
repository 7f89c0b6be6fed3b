/*
 * Creates the edit-profile model, hands it to the dialog service as a page property and ties its
 * deletion to the page's end.
 */
#include "pages/edit_profile/edit_profile_opener.h"

#include "common/dialog_service.h"

namespace edit_profile {

QCoro::Task<void> open(EditProfileViewModel::Services services, Profile profile) {
    DialogService& dialogs = services.dialogs;
    // Lives as long as its page.
    auto* model = new EditProfileViewModel(std::move(services), std::move(profile));
    QObject::connect(model, &EditProfileViewModel::gone, model, &QObject::deleteLater);
    ExtendRequest request{PAGE, {{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(model)}},
                          QStringLiteral("/profile/edit")};
    QPointer<EditProfileViewModel> guard(model);
    try {
        co_await dialogs.showExtend(std::move(request));
    } catch (...) {
        // No page was made for it.
        if (guard && guard->isOpen()) {
            // Once gone() has been emitted, deleteLater() already has the model; deleting directly
            // is for one still open.
            delete guard.data();
        }
        throw;
    }
}

}  // namespace edit_profile
