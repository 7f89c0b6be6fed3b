#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFileDevice>
#include <QtCore/QString>

#include <optional>

// Replaces a file as a whole: the bytes go to a temporary file in the same folder, are flushed
// to disk, and the temporary file is renamed over the old one. A failure at any step leaves the
// old file as it was. Missing folders are created.
//
// Answers none on success, else a description of the failing step.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                                  QFileDevice::WriteOwner);
