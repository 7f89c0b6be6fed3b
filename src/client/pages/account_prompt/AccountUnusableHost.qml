import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// Shows the unusable-account card its model presents, as the route "/account_unusable_prompt" on
// the root navigator, and tells the model how it closed: a button's action, or nothing for a tap
// outside. Tells the model whether anything lies on the navigator above home.
Item {
    id: host

    required property QtObject model
    // The root navigator's routes; none until the dialog host is there.
    property QtObject routes: null
    // The balance summary of a quota cycle (its `resetAt` set here), handed over by the frame.
    property Component balanceSummary: null

    Binding {
        target: host.model
        property: "canPop"
        value: host.routes !== null && host.routes.canPop
    }

    Component.onCompleted: host.model.place()
    // The card's route goes with the host, so that it never holds the navigator up.
    Component.onDestruction: {
        if (prompt.routeId >= 0 && host.routes !== null)
            host.routes.remove(prompt.routeId);
        prompt.routeId = -1;
        host.model.remove();
    }

    Connections {
        target: host.model

        function onCardChanged() {
            if (host.model.cardOpen && !prompt.visible)
                prompt.present();
            else if (!host.model.cardOpen && prompt.visible)
                prompt.close();
        }
    }

    CommonDialog {
        id: prompt
        objectName: "account_unusable_prompt"

        property int routeId: -1
        property string chosen: ""

        function present() {
            prompt.chosen = "";
            if (host.routes !== null)
                prompt.routeId = host.routes.push("/account_unusable_prompt");
            prompt.open();
        }

        dismissible: true
        requestedContentWidth: 372
        contentTopInset: 24

        onClosed: {
            if (prompt.routeId >= 0 && host.routes !== null)
                host.routes.remove(prompt.routeId);
            prompt.routeId = -1;
            host.model.close(prompt.chosen);
        }

        AccountUnusableCard {
            width: prompt.contentSize.width
            card: host.model.card
            balanceSummary: host.balanceSummary
            onChosen: action => {
                prompt.chosen = action;
                prompt.close();
            }
        }
    }
}
