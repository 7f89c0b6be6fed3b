#pragma once

#include <QtCore/QDir>

#include "platform/folders.h"

// Folders under one root that a test owns (usually a QTemporaryDir): "support", "tmp",
// "downloads", "bin" and "programdata"; each can be replaced. Nothing is created.
class FakeFolders final : public Folders {
public:
    explicit FakeFolders(const QString& root)
        : support(QDir(root).filePath(QStringLiteral("support"))),
          temporary(QDir(root).filePath(QStringLiteral("tmp"))),
          downloads(QDir(root).filePath(QStringLiteral("downloads"))),
          executable(QDir(root).filePath(QStringLiteral("bin"))),
          programData(QDir(root).filePath(QStringLiteral("programdata"))) {}

    QString supportFolder() const override { return support; }
    QString temporaryFolder() const override { return temporary; }
    QString downloadsFolder() const override { return downloads; }
    QString executableFolder() const override { return executable; }
    QString executableExtension() const override { return extension; }
    QString programDataFolder() const override { return programData; }

    QString support;
    QString temporary;
    QString downloads;
    QString executable;
    QString extension;
    QString programData;
};
