import QtQuick
import Vemra.Widgets

// The rule-override page's empty state: a rounded pentagon.
EmptyIllustration {
    asset: "assets/images/empty/rule.svg"
    backdropColor: KitScope.roles.secondaryContainer
    points: 5
    pointRounding: 0.6
    valleyRounding: 0
    squash: 1.0
    starRotation: 0
    innerRatio: 0.5
}
