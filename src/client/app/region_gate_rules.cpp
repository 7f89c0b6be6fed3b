#include "app/region_gate_rules.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <algorithm>

#include "system/connectivity.h"

namespace region_gate_rules {
namespace {

// A script subtag is four letters ("Hant", "Hans"); a country two letters or three digits.
constexpr qsizetype REGION_SCRIPT_LENGTH = 4;

RegionCopy englishRegionCopy() {
    return {QStringLiteral("Service unavailable in this region"),
            QStringLiteral("We will check again automatically. You can also retry after changing networks."),
            QStringLiteral("Check again")};
}

}  // namespace

UtilsExt::LocaleParts localeParts(const QString& name) {
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[_-]")), Qt::SkipEmptyParts);
    UtilsExt::LocaleParts result;
    if (parts.isEmpty()) {
        return result;
    }
    result.languageCode = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts.at(i).size() == REGION_SCRIPT_LENGTH) {
            result.scriptCode = parts.at(i);
        } else {
            result.countryCode = parts.at(i);
        }
    }
    return result;
}

RegionCopy regionUnavailableCopy(const UtilsExt::LocaleParts& locale) {
    const QString language = locale.languageCode.toLower();
    if (language == u"zh") {
        const QString country = locale.countryCode.value_or(QString()).toUpper();
        const bool traditional = locale.scriptCode.value_or(QString()).toLower() == u"hant" || country == u"TW" ||
                                 country == u"HK" || country == u"MO";
        if (traditional) {
            return {QStringLiteral("此地區暫時無法使用"), QStringLiteral("我們會定期重新檢查。切換網路後也可以立即重試。"),
                    QStringLiteral("重新檢查")};
        }
        return {QStringLiteral("此地区暂不可用"), QStringLiteral("我们会定期重新检查。切换网络后也可以立即重试。"),
                QStringLiteral("重新检查")};
    }
    if (language == u"ru") {
        return {QStringLiteral("Сервис недоступен в этом регионе"),
                QStringLiteral("Мы регулярно проверяем доступность. После смены сети можно проверить сразу."),
                QStringLiteral("Проверить снова")};
    }
    if (language == u"ja") {
        return {QStringLiteral("この地域ではサービスを利用できません"),
                QStringLiteral("定期的に再確認します。ネットワークを切り替えた後はすぐに再試行できます。"),
                QStringLiteral("再確認")};
    }
    if (language == u"fa") {
        // Zero-width non-joiners after "به", "دوره" and each "می", as Persian spells them.
        return {QStringLiteral("این سرویس در این منطقه در دسترس نیست"),
                QStringLiteral("دسترسی را به\u200Cطور دوره\u200Cای بررسی می\u200Cکنیم. پس از تغییر شبکه نیز می\u200Cتوانید "
                               "فوراً دوباره بررسی کنید."),
                QStringLiteral("بررسی دوباره")};
    }
    return englishRegionCopy();
}

QString regionTitle(const QString& title, const QString& country, const QString& languageCode) {
    if (country.isEmpty()) {
        return title;
    }
    if (languageCode.toLower() == u"zh") {
        return title + QStringLiteral("（") + country + QStringLiteral("）");
    }
    return title + QStringLiteral(" (") + country + u')';
}

QString regionNetworkKey(const ConnectivityReport& report) {
    QStringList names;
    for (const Connectivity kind : report) {
        if (kind == Connectivity::vpn) {
            continue;
        }
        names.append(enumNameText(kind));
    }
    std::sort(names.begin(), names.end());
    return names.join(u',');
}

QString nextNetworkType(const QString& previous, const ConnectivityReport& report) {
    const QString type = gatewayNetworkType(report);
    return type == u"unknown" ? previous : type;
}

}  // namespace region_gate_rules
