#include "pages/proxies/providers_sheet.h"

#include <QtCore/QDir>

#include <filesystem>
#include <system_error>

#include "common/strict_utf8.h"
#include "l10n/age_text.h"
#include "l10n/app_localizations.h"

namespace providers_sheet {

std::vector<Section> sections(const std::vector<ExternalProvider>& providers) {
    std::vector<Section> out;
    for (const auto& [type, key] : {std::pair{u"Proxy", "proxyProviders"}, std::pair{u"Rule", "ruleProviders"}}) {
        Section section{QString::fromLatin1(key), {}};
        for (const ExternalProvider& p : providers) {
            if (p.type == type) {
                section.providers.push_back(p);
            }
        }
        if (!section.providers.empty()) {
            out.push_back(std::move(section));
        }
    }
    return out;
}

QString description(const ExternalProvider& provider, Clock& clock, const AppLocalizations& texts) {
    if (provider.updateAt <= WallTime{}) {
        return {};
    }
    QString text = DateTimeExtension::lastUpdateTimeDesc(provider.updateAt, clock, texts);
    if (provider.count != 0) {
        text += QStringLiteral("  ·  ") + QString::number(provider.count) + texts.entries();
    }
    return text;
}

bool canSync(const ExternalProvider& provider) { return provider.vehicleType == u"HTTP"; }

std::optional<QString> sideLoadTarget(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty()) {
        return std::nullopt;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    // weakly_canonical resolves the links of the part that exists, so a link leading out is
    // judged by where it leads.
    const fs::path base = fs::weakly_canonical(fs::path(QDir::cleanPath(folder).toStdString()), error);
    if (error) {
        return std::nullopt;
    }
    const fs::path given(path.toStdString());
    const fs::path target = fs::weakly_canonical(given.is_absolute() ? given : base / given, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path relative = target.lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return std::nullopt;
    }
    // A file is written there: a name that ends in a separator ("x/.." leaves one) or a folder
    // that exists is none.
    if (!target.has_filename() || fs::is_directory(target, error)) {
        return std::nullopt;
    }
    return QString::fromStdString(target.string());
}

Decoded decodeStrictly(const QByteArray& bytes) {
    if (const auto bad = firstInvalidUtf8(bytes)) {
        return {std::nullopt, QStringLiteral("invalid UTF-8 at byte %1").arg(*bad)};
    }
    return {QString::fromUtf8(bytes), {}};
}

}  // namespace providers_sheet
