#include "PdfFixture.h"

#include <QBuffer>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

QByteArray MakePdf(const QList<QStringList> &pages)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter p(&writer);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
        for (int i = 0; i < pages.size(); ++i) {
            if (i > 0)
                writer.newPage();
            int y = 60;
            for (const QString &line : pages.at(i)) {
                p.drawText(50, y, line);
                y += 22;
            }
        }
    }
    return buf.data();
}

QByteArray MakeLongPdf(int count, int at, const QStringList &lines)
{
    QList<QStringList> pages;
    for (int i = 1; i <= count; ++i)
        pages << (i == at ? lines : QStringList{QStringLiteral("Page %1").arg(i)});
    return MakePdf(pages);
}
