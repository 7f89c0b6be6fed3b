#include "platform/native_window.h"

QString windowEventName(WindowEvent event) {
    switch (event) {
    case WindowEvent::close:
        return QStringLiteral("close");
    case WindowEvent::focus:
        return QStringLiteral("focus");
    case WindowEvent::blur:
        return QStringLiteral("blur");
    case WindowEvent::minimize:
        return QStringLiteral("minimize");
    case WindowEvent::restore:
        return QStringLiteral("restore");
    case WindowEvent::maximize:
        return QStringLiteral("maximize");
    case WindowEvent::unmaximize:
        return QStringLiteral("unmaximize");
    case WindowEvent::resize:
        return QStringLiteral("resize");
    case WindowEvent::move:
        return QStringLiteral("move");
    case WindowEvent::show:
        return QStringLiteral("show");
    case WindowEvent::hide:
        return QStringLiteral("hide");
    }
    return {};
}
