import QtQuick
import Qt5Compat.GraphicalEffects

// The kit's common filter over what lies behind a modal barrier: a Gaussian of σ 5.
GaussianBlur {
    deviation: 5
    radius: 12
    samples: 25
    transparentBorder: false
}
