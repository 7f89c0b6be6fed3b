import QtQuick

// Holds an effect a shader draws: made once the window's graphics are known, and not at all where
// the scene graph draws in software, which cannot draw it. Some effects (the blurs and shadows of
// Qt5Compat.GraphicalEffects) start the OpenGL driver as they are made, tens of MiB for nothing
// there.
Loader {
    active: GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
}
