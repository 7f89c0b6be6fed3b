#pragma once

#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <vector>

#include "account/request.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "common/print.h"
#include "l10n/app_localizations.h"
#include "platform/fake/fake_folders.h"
#include "storage/app_path.h"
#include "system/http_overrides.h"

// A Request of its own over a stand-in controller (not attached: the proxy choice says DIRECT)
// and a manual clock, for tests of downloads that need no whole client. Its log lines are kept.
struct RequestRig {
    explicit RequestRig(QString packageUserAgent, std::vector<QSslCertificate> extraCa = {},
                        std::vector<IpInfoService> ipServices = {})
        : request(Request::Services{.clock = clock,
                                    .http = http,
                                    .log = print,
                                    .texts = texts,
                                    .packageUserAgent = std::move(packageUserAgent),
                                    .extraCaCertificates = std::move(extraCa),
                                    .ipServices = std::move(ipServices),
                                    .controllerUserAgent = [this] { return controllerUserAgent; }}) {}

    QTemporaryDir root;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [] { return QStringLiteral("id"); }};
    ManualClock clock;
    StandInControllerView controller;
    QStringList lines;
    CommonPrint print{clock, [this] { return paths.logsDirPath(); }, controller,
                      [this](const QString& line, LogLevel) { lines.append(line); }};
    AppLocalizations texts;
    TolvaneHttpOverrides http{controller, print};
    // What the stand-in controller's User-Agent is; none until a test attaches it.
    std::optional<QString> controllerUserAgent;
    Request request;
};
