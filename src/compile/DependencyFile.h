#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace DependencyFile {
// The prerequisites of `target` in the dependency file gcc writes (-MMD -MP), in order, the
// source first; nullopt when the text is not such a file or uses an escape read otherwise.
std::optional<QStringList> prerequisites(const QByteArray &text, const QString &target);
} // namespace DependencyFile
