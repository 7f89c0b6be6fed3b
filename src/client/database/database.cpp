/*
 * Wires the tables and their DAOs to the database core and restores all four tables in a single
 * batch. The DAOs only add statements to that batch; nothing reaches the worker until it is handed
 * over whole.
 */
#include "database/database.h"

#include "database/schema.h"

static_assert(Database::schemaVersion == schema::VERSION);

Database::Database(PathSource pathSource, Options options, QObject* parent) : Database(std::move(pathSource), true, std::move(options), parent) {}

// An empty Setup makes the worker open the file without creating its folder or touching its
// schema.
Database::Database(PathSource pathSource, bool setUp, Options options, QObject* parent)
    : DatabaseCore(std::move(pathSource), setUp ? DatabaseWorker::Setup(schema::setUpConnection) : DatabaseWorker::Setup(), std::move(options), parent),
      profiles(*this),
      scripts(*this),
      rules(*this),
      profileRuleLinks(*this),
      _profilesDao(profiles, *this),
      _scriptsDao(scripts, *this),
      _rulesDao(rules, profileRuleLinks, *this) {}

std::unique_ptr<Database> Database::overFile(const QString& path, Options options) {
    return std::unique_ptr<Database>(new Database([path] { return path; }, false, std::move(options), nullptr));
}

// Stops the worker while the tables and DAOs still exist; the base destructor's own stop then
// returns at once.
Database::~Database() { stop(); }

QCoro::Task<void> Database::restore(std::vector<Profile> profiles, std::vector<Script> scripts, std::vector<Rule> rules,
                                    std::vector<ProfileRuleLink> links, bool isOverride) {
    if (profiles.empty() && scripts.empty() && rules.empty() && links.empty()) {
        co_return;
    }
    Batch batch;
    if (isOverride) {
        _profilesDao.setAllWithBatch(batch, profiles);
    } else {
        // Merging goes through companions, while an override passes the profiles themselves.
        std::vector<ProfilesCompanion> companions;
        companions.reserve(profiles.size());
        for (const auto& profile : profiles) {
            companions.push_back(ProfilesCompanionExt::toCompanion(profile));
        }
        _profilesDao.putAllWithBatch(batch, companions);
    }
    _scriptsDao.setAllWithBatch(batch, scripts);
    _rulesDao.restoreWithBatch(batch, rules, links);
    // Runs as one transaction, so a failing statement undoes the earlier ones too.
    auto task = this->batch(std::move(batch));
    co_await std::move(task);
}
