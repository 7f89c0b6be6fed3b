#pragma once

#include <QtCore/QFile>

#include "l10n/intl/messages_all.h"
#include "support/fixtures.h"

// Catalogues from tests/support/fixtures/l10n/ (a few keys of each language), English from the
// compiled-in resources: a second language with its own texts and plural forms.
class FixtureCatalogues final : public CatalogueSource {
public:
    std::optional<QByteArray> read(const QString& localeName) const override {
        QFile file(QString::fromStdString(fixturePath("l10n/messages_" + localeName.toStdString() + ".json")));
        if (localeName != u"en" && file.open(QIODevice::ReadOnly)) {
            return file.readAll();
        }
        return ResourceCatalogues().read(localeName);
    }
};
