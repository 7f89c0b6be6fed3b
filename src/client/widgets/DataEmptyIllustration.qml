import QtQuick
import Vemra.Widgets

// The list input page's and the requests page's empty state: a rounded twelve-point seal.
EmptyIllustration {
    asset: "assets/images/empty/data.svg"
    backdropColor: KitScope.roles.primaryContainer
    points: 12
    pointRounding: 0.6
    valleyRounding: 0.6
    squash: 0.4
    starRotation: 0
    innerRatio: 0.9
}
