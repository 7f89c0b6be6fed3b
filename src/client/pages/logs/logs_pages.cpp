/*
 * Creates a new view model per call from one stored set of services and parents it to the page,
 * which destroys it.
 */
#include "pages/logs/logs_pages.h"

#include <QtQml/QJSEngine>

LogsPages::LogsPages(LogsViewModel::Services services, QObject* parent) : QObject(parent), _services(std::move(services)) {}

LogsPages::~LogsPages() = default;

LogsViewModel* LogsPages::logs(QObject* page) {
    auto* model = new LogsViewModel(_services, page);
    // The page owns it, never the script engine.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}
