// Draws Torvane's icon as PNG files of the given sizes: the shapes of torvane.svg, painted with
// QPainter so the build needs no SVG renderer.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

// Paints on a 64 by 64 canvas scaled to the requested size, so every coordinate below is in those
// units; at size 32 the scale is 0.5 and the tile's inset of 2 becomes one pixel.
static QImage draw(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // The corners outside the rounded tile stay transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    const QColor tile(0x0F, 0x6E, 0x7A), light(0xE8, 0xF6, 0xF7), body(0x1E, 0x2A, 0x30), arrow(0xF5, 0xB8, 0x2E);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setBrush(light);
    // Three pairs of small light bars, at y 20, 29 and 38, sit against the left and right edges of
    // the body drawn next.
    for (int y : {20, 29, 38}) {
        p.drawRect(QRectF(14, y, 3, 6));
        p.drawRect(QRectF(47, y, 3, 6));
    }
    // The 2-unit light outline is centred on the body's edge, so half of it overlaps the bars.
    p.setPen(QPen(light, 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(17, 16, 30, 32), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(22, 21), 2, 2);
    // The second moveTo starts a separate subpath, so the shaft and the chevron are stroked as two
    // lines with round ends.
    QPainterPath path;
    path.moveTo(32, 24);
    path.lineTo(32, 36);
    path.moveTo(26, 31);
    path.lineTo(32, 38);
    path.lineTo(38, 31);
    p.setPen(QPen(arrow, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    return img;
}

int main(int argc, char *argv[])
{
    // tvicon OUTPUT_FOLDER SIZE...: writes OUTPUT_FOLDER/<size>/torvane.png
    if (argc < 3) {
        std::fprintf(stderr, "usage: tvicon OUTPUT_FOLDER SIZE...\n");
        return 1;
    }
    // Set before QGuiApplication is constructed, so painting and saving need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int i = 2; i < argc; ++i) {
        // An argument that is not a number gives 0, and its folder is named "0".
        const int size = QByteArray(argv[i]).toInt();
        const QString path = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + QString::number(size) + QStringLiteral("/torvane.png");
        QImage img = draw(size);
        // Creates the size's folder and any missing parents; the first failed write ends the run,
        // leaving the sizes before it written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!img.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
