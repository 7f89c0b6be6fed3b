#pragma once

#include <QtCore/QString>
#include <QtQuick/QQuickItem>

// The first item below `root` (itself included, depth first) whose objectName is `name`; null
// when there is none.
inline QQuickItem* findNamedItem(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamedItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}
