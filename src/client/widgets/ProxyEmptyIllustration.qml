import QtQuick
import Vemra.Widgets

// The proxies page's empty state: a rounded eight-point cookie.
EmptyIllustration {
    asset: "assets/images/empty/proxy.svg"
    backdropColor: KitScope.roles.secondaryContainer
    points: 8
    pointRounding: 0.5
    valleyRounding: 0.5
    squash: 0.5
    starRotation: 0
    innerRatio: 0.85
}
