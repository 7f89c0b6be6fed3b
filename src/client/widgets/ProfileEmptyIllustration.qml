import QtQuick
import Vemra.Widgets

// The profiles page's empty state: a rounded six-point flower.
EmptyIllustration {
    asset: "assets/images/empty/profile.svg"
    backdropColor: KitScope.roles.primaryContainer
    points: 6
    pointRounding: 0.8
    valleyRounding: 0.4
    squash: 0.3
    starRotation: 0
    innerRatio: 0.8
}
