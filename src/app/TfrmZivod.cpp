#include "TfrmZivod.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// The companion: a round face with an open mouth and sound waves beside it, drawn rather than
// shipped as an image file.
QPixmap companionPicture(const QSize &size, qreal dpr)
{
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    // Body and head.
    p.setPen(QPen(QColor(0x1F, 0x4E, 0x79), 2));
    p.setBrush(QColor(0x9D, 0xC3, 0xE6));
    p.drawRoundedRect(QRectF(w * 0.18, h * 0.58, w * 0.64, h * 0.38), 10, 10);
    p.setBrush(QColor(0xFF, 0xE0, 0xB2));
    p.drawEllipse(QRectF(w * 0.14, h * 0.08, w * 0.72, w * 0.72));
    // Eyes and the speaking mouth.
    p.setBrush(QColor(0x1F, 0x2A, 0x33));
    p.setPen(Qt::NoPen);
    const qreal eyeY = h * 0.08 + w * 0.28;
    p.drawEllipse(QPointF(w * 0.38, eyeY), 3.5, 3.5);
    p.drawEllipse(QPointF(w * 0.62, eyeY), 3.5, 3.5);
    p.setBrush(QColor(0xC6, 0x28, 0x28));
    p.drawEllipse(QPointF(w * 0.5, h * 0.08 + w * 0.52), w * 0.1, w * 0.07);
    // Sound waves.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xF5, 0x7C, 0x00), 2));
    for (int i = 1; i <= 2; ++i) {
        const qreal r = 5.0 * i;
        p.drawArc(QRectF(w * 0.86 - r, h * 0.08 + w * 0.52 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    return pm;
}

} // namespace

TfrmZivod::TfrmZivod(QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_main(mainWindow),
      m_picture(new QLabel(this))
{
    setObjectName(QStringLiteral("frmZivod"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A phrase must not take the keys from the editor the user types in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(107, 129);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    m_picture->setObjectName(QStringLiteral("Image1"));
    m_picture->setGeometry(8, 7, 81, 111);
    m_picture->setPixmap(companionPicture(QSize(81, 111), devicePixelRatioF()));
}

void TfrmZivod::showFor(const QString &phrase)
{
    txt = phrase;
    setToolTip(phrase);
    move(m_main->frameGeometry().topLeft() + QPoint(11, 140));
    show();
    raise();
}
