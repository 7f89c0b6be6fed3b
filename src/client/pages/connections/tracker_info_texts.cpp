/*
 * Composes the texts for a connection: the summary line of its row and the labelled rows of its
 * detail sheet. Small helpers join a name with a bracketed extra, or an address with its port, and
 * leave out the punctuation when the second part is missing. Names and addresses are passed on as
 * the core gave them; the list model prepares them for display.
 */
#include "pages/connections/tracker_info_texts.h"

#include "common/date_time_extension.h"
#include "common/enum_names.h"
#include "common/num_ext.h"
#include "l10n/age_text.h"
#include "l10n/app_localizations.h"
#include "models/traffic.h"

namespace {

// Between the parts of a row's second line (UTF-8 source: made as a QString, never Latin-1).
QString separator() { return QStringLiteral(" · "); }

// "name" or "name(uid)", not trimmed: the detail sheet shows what the core named.
QString processText(const Metadata& meta) {
    // A uid of 0 counts as none: app.exe with uid 1000 gives app.exe(1000), with 0 just app.exe.
    return meta.uid != 0 ? meta.process + u'(' + QString::number(meta.uid) + u')' : meta.process;
}

QString ruleText(const TrackerInfo& info) {
    // A rule DOMAIN with payload example.com gives DOMAIN(example.com); without a payload the rule
    // stands alone.
    return info.rulePayload.isEmpty() ? info.rule : info.rule + u'(' + info.rulePayload + u')';
}

// "address:port", the address alone without a port, nothing without an address.
QString endpointText(const QString& ip, const QString& port) {
    if (ip.isEmpty()) {
        return {};
    }
    return port.isEmpty() ? ip : ip + u':' + port;
}

}  // namespace

namespace tracker_info_texts {

// A double holds whole byte counts exactly up to 2^53, so the conversion loses nothing at ordinary
// amounts.
QString amount(qint64 bytes) { return TrafficShowExt::show(NumExt::traffic(static_cast<double>(bytes))); }

QString sourceText(const TrackerInfo& info, Clock& clock, const AppLocalizations& texts) {
    QString text = DateTimeExtension::lastUpdateTimeDesc(info.start, clock, texts) + separator();
    const QString process = TrackerInfoExt::progressText(info);
    // Without this check an empty process text would leave two separators in a row between the age
    // and the traffic.
    if (!process.isEmpty()) {
        text += process + separator();
    }
    return text + TrafficExt::desc(Traffic{static_cast<double>(info.upload), static_cast<double>(info.download)});
}

std::vector<DetailRow> detailRows(const TrackerInfo& info, const AppLocalizations& texts) {
    const Metadata& meta = info.metadata;
    QStringList geoIp;
    for (const QString& entry : meta.destinationGeoIP) {
        geoIp.append(entry);
    }
    const QString process = processText(meta);
    const QString source = endpointText(meta.sourceIP, meta.sourcePort);
    const QString destination = endpointText(meta.destinationIP, meta.destinationPort);
    // The order here is the order on the sheet. Each value is computed first and the flag then
    // decides, so a row marked true, such as the rule, appears even when its value is empty. The
    // optional dnsMode is dereferenced only when it is set.
    const struct {
        QString label;
        QString value;
        bool shown;
    } all[] = {
        {texts.creationTime(), DateTimeExtension::showFull(info.start), true},
        {texts.process(), process, !process.isEmpty()},
        {texts.networkType(), meta.network, true},
        {texts.rule(), ruleText(info), true},
        {texts.host(), meta.host, !meta.host.isEmpty()},
        {texts.source(), source, !source.isEmpty()},
        {texts.destination(), destination, !destination.isEmpty()},
        {texts.upload(), amount(info.upload), true},
        {texts.download(), amount(info.download), true},
        {texts.destinationGeoIP(), geoIp.join(u' '), !geoIp.isEmpty()},
        {texts.destinationIPASN(), meta.destinationIPASN, !meta.destinationIPASN.isEmpty()},
        {texts.dnsMode(), meta.dnsMode ? enumNameText(*meta.dnsMode) : QString(), meta.dnsMode.has_value()},
        {texts.specialProxy(), meta.specialProxy, !meta.specialProxy.isEmpty()},
        {texts.specialRules(), meta.specialRules, !meta.specialRules.isEmpty()},
        {texts.remoteDestination(), meta.remoteDestination, !meta.remoteDestination.isEmpty()},
    };
    std::vector<DetailRow> rows;
    for (const auto& row : all) {
        if (row.shown) {
            rows.push_back({row.label, row.value});
        }
    }
    return rows;
}

}  // namespace tracker_info_texts
