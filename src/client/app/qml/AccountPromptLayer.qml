import QtQuick
import Vemra.Pages.AccountPrompt
import Vemra.Pages.Quota

// The unusable-account prompts, from the entry to the sign-out whatever screen shows, over the
// root navigator. Its own file so the frame's first frame waits for none of its types.
AccountUnusableHost {
    id: layer

    required property QtObject application
    // The root navigator's loader: its host is made after the frame's first frame.
    required property Loader dialogHostLoader

    objectName: "accountUnusableHost"
    model: layer.application.accountPrompt
    routes: layer.dialogHostLoader.item !== null ? layer.dialogHostLoader.item.routes : null
    // A cycle's balance summary inside the unusable-account card, its reset set by the card.
    balanceSummary: Component {
        QuotaBalanceSummary {
            property double resetAt: 0
            displays: layer.application.quota
            nextResetAt: resetAt
        }
    }
    Component.onCompleted: layer.application.enterFrameLayer("AccountUnusableHost", this)
}
