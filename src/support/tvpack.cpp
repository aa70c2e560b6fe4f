// tvpack: builds Torvane's tools store at build time.
//   tvpack zip OUT.zip NAME=PATH...      packs files into a ZIP (the avrdude package)
//   tvpack store OUT.dat MANIFEST         packs the items a manifest names into a store
// A manifest line is "item name|file name|source path" (the path relative to the manifest);
// blank lines and lines starting with # are skipped.
#include "ToolsStore.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

static int fail(const QString &message)
{
    std::fprintf(stderr, "tvpack: %s\n", qPrintable(message));
    return 1;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("zip")) {
        QList<QPair<QString, QString>> files;
        for (int i = 3; i < args.size(); ++i) {
            const int eq = args[i].indexOf(QLatin1Char('='));
            if (eq <= 0)
                return fail(QStringLiteral("expected NAME=PATH, got %1").arg(args[i]));
            files.append({args[i].left(eq), args[i].mid(eq + 1)});
        }
        QString error;
        return ZipArchive::ZipFiles(files, args[2], &error) ? 0 : fail(error);
    }
    if (args.size() == 4 && args[1] == QLatin1String("store")) {
        QFile manifest(args[3]);
        if (!manifest.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(args[3]));
        const QDir base = QFileInfo(args[3]).absoluteDir();
        QList<ToolsStore::Item> items;
        while (!manifest.atEnd()) {
            const QString line = QString::fromUtf8(manifest.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList f = line.split(QLatin1Char('|'));
            if (f.size() != 3)
                return fail(QStringLiteral("bad manifest line: %1").arg(line));
            QFile src(QDir::isAbsolutePath(f[2]) ? f[2] : base.filePath(f[2]));
            if (!src.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1").arg(src.fileName()));
            items.append({f[0], f[1], ToolsStore::packItem(src.readAll())});
        }
        QString error;
        return ToolsStore::writeStore(args[2], items, &error) ? 0 : fail(error);
    }
    return fail(QStringLiteral("usage: tvpack zip OUT.zip NAME=PATH... | tvpack store OUT.dat MANIFEST"));
}
