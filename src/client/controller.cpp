#include "controller.h"

AppController::AppController(Services services)
    : _clock(services.clock),
      _paths(services.paths),
      _preferences(services.preferences),
      _database(services.database),
      _core(services.core),
      _container(services.container),
      _texts(services.texts),
      _records(services.records),
      _newId(std::move(services.newId)) {}
