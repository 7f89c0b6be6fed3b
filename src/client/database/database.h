#pragma once

#include <QtCore/QString>

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "database/database_core.h"
#include "database/profiles_dao.h"
#include "database/rules_dao.h"
#include "database/scripts_dao.h"
#include "database/tables.h"

// The client's local database: profiles, override scripts, user rules and their links to
// profiles, in one SQLite file ("database.sqlite" in the support folder).
//
// Making one touches no file; the connection opens on the database's own worker at the first
// statement, once, and that outcome holds for every later statement. The process-wide instance
// is the one the AppContext owns; a backup's copy is read through another instance made with
// overFile. Every statement runs on the worker in the order issued; failures reach the caller
// as DatabaseError.
class Database : public DatabaseCore {
public:
    static constexpr int schemaVersion = 1;

    // The client's own file, named by `pathSource` at the first statement: WAL journal, busy
    // timeout, schema created in a new file, and any schema version but 1 refused.
    explicit Database(PathSource pathSource, Options options = {}, QObject* parent = nullptr);
    // A file opened as it is, without that setup (the unpacked copy of a backup).
    static std::unique_ptr<Database> overFile(const QString& path, Options options = {});
    ~Database() override;

    ProfilesTable profiles;
    ScriptsTable scripts;
    RulesTable rules;
    ProfileRuleLinksTable profileRuleLinks;

    ProfilesDao& profilesDao() { return _profilesDao; }
    ScriptsDao& scriptsDao() { return _scriptsDao; }
    RulesDao& rulesDao() { return _rulesDao; }

    // Writes the four lists in one transaction; nothing at all when all four are empty. Profiles
    // are merged (each keeps its own order, others stay) unless `isOverride`, which makes the
    // table exactly the given list with each profile's position as its order. Scripts, rules
    // and links always end as exactly the given lists. A failure leaves all four tables as they
    // were.
    QCoro::Task<void> restore(std::vector<Profile> profiles, std::vector<Script> scripts, std::vector<Rule> rules,
                              std::vector<ProfileRuleLink> links, bool isOverride = false);

private:
    Database(PathSource pathSource, bool setUp, Options options, QObject* parent);

    ProfilesDao _profilesDao;
    ScriptsDao _scriptsDao;
    RulesDao _rulesDao;
};
