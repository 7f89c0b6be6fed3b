import QtQuick
import QtQuick.Controls.Material
import Vemra.Widgets

// Shows its content in the colour scheme of `primaryColor` (none: the system's colour) in the
// surrounding brightness: the kit's roles and Material's accent of the stock controls.
Item {
    id: box

    default property alias content: body.data
    // A colour, or undefined for none.
    property var primaryColor: undefined
    property bool ignoreConfig: true
    readonly property alias roles: scope.roles

    implicitWidth: body.childrenRect.width
    implicitHeight: body.childrenRect.height
    KitScope.roles: scope.roles
    Material.theme: scope.roles.dark ? Material.Dark : Material.Light
    Material.accent: scope.roles.primary

    ColorSchemeScope {
        id: scope
        source: ColorSchemes
        color: box.primaryColor
        ignoreConfig: box.ignoreConfig
        base: box.parent ? box.parent.KitScope.roles : null
    }

    Item {
        id: body
        anchors.fill: parent
    }
}
