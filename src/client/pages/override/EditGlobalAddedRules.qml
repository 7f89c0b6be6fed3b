import QtQuick
import Vemra.Widgets
import Vemra.Pages.Override
import Vemra.L10n

// "Edit global rules": every global rule with its switch for this profile, or the empty state.
BaseScaffold {
    id: page
    objectName: "editGlobalRules"

    required property OverridePageModel pageModel
    property var route: null
    property string type: "page"

    title: L10n.editGlobalRules

    NullStatus {
        objectName: "globalRulesEmpty"
        anchors.fill: parent
        visible: page.pageModel.globalRules.length === 0
        label: L10n.nullTip(L10n.rule)
        illustration: Component {
            RuleEmptyIllustration {}
        }
    }

    ListView {
        id: list
        objectName: "globalRulesList"
        anchors.fill: parent
        anchors.margins: 16
        visible: page.pageModel.globalRules.length > 0
        model: page.pageModel.globalRules
        clip: true
        delegate: RuleStatusItem {
            required property var modelData
            objectName: "globalRule_" + modelData.id
            width: list.width
            title: modelData.value
            on: modelData.on
            onSwitched: next => page.pageModel.setGlobalRule(modelData.id, next)
        }
    }
}
