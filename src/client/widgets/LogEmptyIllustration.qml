import QtQuick
import Vemra.Widgets

// The logs page's empty state: a softly pointed five-point star.
EmptyIllustration {
    asset: "assets/images/empty/log.svg"
    backdropColor: KitScope.roles.primaryContainer
    points: 5
    pointRounding: 0.7
    valleyRounding: 0.1
    squash: 0.5
    starRotation: 0
    innerRatio: 0.8
}
