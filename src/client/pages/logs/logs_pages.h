#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include "pages/logs/logs_view_model.h"

// Makes the state of each log page, owned by that page: the rail's page and one pushed from the
// settings keep their own keywords, query and following.
class LogsPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

public:
    explicit LogsPages(LogsViewModel::Services services, QObject* parent = nullptr);
    ~LogsPages() override;

    // A page's state, a child of `page`.
    Q_INVOKABLE LogsViewModel* logs(QObject* page);

private:
    LogsViewModel::Services _services;
};
