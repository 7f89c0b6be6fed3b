#pragma once

#include "controller/backup_controller_ext.h"

class Database;

// The controller's profiles and scripts read straight from the database, where their state
// cells keep them.
class DatabaseRecordSource final : public BackupControllerExt::RecordSource {
public:
    explicit DatabaseRecordSource(Database& database) : _database(database) {}

    QCoro::Task<std::vector<Profile>> profiles() override;
    QCoro::Task<std::vector<Script>> scripts() override;

private:
    Database& _database;
};
