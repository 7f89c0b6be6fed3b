/*
 * Reads every row through the matching DAO on each call and keeps no copy.
 */
#include "controller/database_record_source.h"

#include "database/database.h"

QCoro::Task<std::vector<Profile>> DatabaseRecordSource::profiles() { return _database.profilesDao().all().get(); }

QCoro::Task<std::vector<Script>> DatabaseRecordSource::scripts() { return _database.scriptsDao().all().get(); }
