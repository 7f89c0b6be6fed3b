import QtQuick
import Vemra.Widgets

// The connections page's empty state: a four-point star squashed into a rounded square.
EmptyIllustration {
    asset: "assets/images/empty/connection.svg"
    backdropColor: KitScope.roles.secondaryContainer
    points: 4
    pointRounding: 1.0
    valleyRounding: 0
    squash: 1.0
    starRotation: 45
    innerRatio: 0.1
}
