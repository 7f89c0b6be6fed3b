#include "providers/state/state_inputs.h"

#include <exception>

namespace {

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

StreamSource<std::vector<Rule>> AddedRulesInput::source() {
    Database* database = container().read(databaseInputProvider);
    const qint64 profileId = _profileId;
    return StreamSource<std::vector<Rule>>{
        [database, profileId](std::function<void(std::vector<Rule>)> onValue, std::function<void(QString)> onError) {
            if (database == nullptr) {
                return Subscription();
            }
            std::shared_ptr<DatabaseCore::WatchHandle> handle = database->rulesDao().allAddedRules(profileId).watch(
                std::move(onValue), [onError](std::exception_ptr error) { onError(errorText(error)); });
            return Subscription([handle]() mutable { handle.reset(); });
        }};
}

const Provider<ValueCell<PlatformColorSeeds>> platformColorSeedsProvider =
    makeProvider<ValueCell<PlatformColorSeeds>>(QStringLiteral("platformColorSeedsProvider"), CellLifetime::kept);
const Provider<ValueCell<LogSink*>> stateLogSinkProvider =
    makeProvider<ValueCell<LogSink*>>(QStringLiteral("stateLogSinkProvider"), CellLifetime::kept);

const Provider<ValueCell<Database*>> databaseInputProvider =
    makeProvider<ValueCell<Database*>>(QStringLiteral("databaseInputProvider"), CellLifetime::kept);
const Provider<ProfilesInput> profilesProvider = makeProvider<ProfilesInput>(QStringLiteral("profilesProvider"), CellLifetime::kept);
const Provider<ScriptsInput> scriptsProvider = makeProvider<ScriptsInput>(QStringLiteral("scriptsProvider"), CellLifetime::kept);
const Family<qint64, AddedRulesInput> addedRuleStreamProvider(QStringLiteral("addedRuleStreamProvider"));
