/*
 * Shows a module search and its result in a top-level window whose stacked layout switches between
 * a search page (a label and a busy bar) and a table. The expected calls are showSearching, then
 * showList or showNotFound, and m_searching records which of these came last. Table rows follow
 * m_modules by index. Each row's connected mark is stored in its icon cell, so markAt reads back
 * what is drawn. A double click or Disconnect only clears the marks and emits a signal, and the
 * main window does the connecting and disconnecting.
 */
#include "TfrmWiFiList.h"

#include "TvFormSR.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// A round lamp: grey for a module that is not connected, green for the connected one.
QIcon lamp(const QColor &fill)
{
    // The lamp is an 11-pixel circle in a transparent 16-pixel picture, with a darker shade of the
    // fill as its outline.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(fill.darker(160), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pm);
}

QTableWidgetItem *cell(const QString &text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    // Without ItemIsEditable a cell cannot be edited, whatever the table's edit triggers are.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(align);
    return item;
}

} // namespace

// Qt::Window makes this a window of its own while the main window remains its parent, which Escape
// uses to give focus back.
TfrmWiFiList::TfrmWiFiList(QWidget *mainWindow) : QWidget(mainWindow, Qt::Window)
{
    setObjectName(QStringLiteral("frmWiFiList"));
    setWindowTitle(QStringLiteral("WIFI List"));
    // The fixed sections below add up to 22 + 120 + 60 + 154 = 356 pixels, and Baud stretches into
    // what is left of the 450.
    setFixedWidth(450);
    setMinimumHeight(230);
    resize(450, 260);
    // The icons are indexed by Mark, so m_icons[mark] covers both values 0 and 1.
    m_icons[NotConnected] = lamp(QColor(0xB0, 0xB0, 0xB0));
    m_icons[Connected] = lamp(QColor(0x3C, 0xC8, 0x3C));

    m_searchPage = new QWidget(this);
    auto *searchLayout = new QVBoxLayout(m_searchPage);
    Label1 = new QLabel(m_searchPage);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Only our own texts go here, but plain text all the same: nothing a module sends can
    // become markup.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setAlignment(Qt::AlignCenter);
    QFont big = Label1->font();
    big.setPointSize(20);
    big.setBold(true);
    Label1->setFont(big);
    pbar = new QProgressBar(m_searchPage);
    pbar->setObjectName(QStringLiteral("pbar"));
    pbar->setRange(0, 0); // an indicator that moves while nothing is known
    pbar->setTextVisible(false);
    searchLayout->addStretch(1);
    searchLayout->addWidget(Label1);
    searchLayout->addWidget(pbar);
    searchLayout->addStretch(1);

    ListView1 = new QTableWidget(0, 5, this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setHorizontalHeaderLabels({QString(), QStringLiteral("IP address"), QStringLiteral("Port"), QStringLiteral("Name"),
                                          QStringLiteral("Baud")});
    // The Name and Baud headers are right-aligned to match their right-aligned cells.
    ListView1->horizontalHeaderItem(ColName)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ListView1->horizontalHeaderItem(ColBaud)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setShowGrid(true);
    ListView1->setWordWrap(false);
    ListView1->setTextElideMode(Qt::ElideRight);
    ListView1->verticalHeader()->hide();
    ListView1->setIconSize(QSize(16, 16));
    QHeaderView *h = ListView1->horizontalHeader();
    h->setMinimumSectionSize(22);
    h->setDefaultSectionSize(60); // the last column takes the rest of the 450 pixels
    // With the scroll bar off and the sections fixed, the column widths stay as set whatever the
    // contents are.
    ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->resizeSection(ColIcon, 22);
    h->resizeSection(ColIP, 120);
    h->resizeSection(ColPort, 60);
    h->resizeSection(ColName, 154);
    h->setStretchLastSection(true);
    // Right-clicking the table shows the actions added to it, which here is only Disconnect.
    ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);
    actDisconnect = new QAction(QStringLiteral("Disconnect"), ListView1);
    actDisconnect->setObjectName(QStringLiteral("actDisconnect"));
    ListView1->addAction(actDisconnect);
    connect(actDisconnect, &QAction::triggered, this, [this] {
        // The marks are cleared before the signal; a later markConnected call can set one again.
        markConnected(QString());
        Q_EMIT disconnectRequested();
    });
    connect(ListView1, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // The row must index m_modules and must be selected, so the module emitted matches the row
        // clicked.
        if (row < 0 || row >= m_modules.size() || !ListView1->selectionModel()->isRowSelected(row, QModelIndex()))
            return;
        markConnected(QString());
        Q_EMIT moduleChosen(m_modules.at(row));
    });

    // The stack goes on this widget, with the search page first and the table second.
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(m_searchPage);
    m_stack->addWidget(ListView1);

    m_position = new TTvFormSR(this);
}

void TfrmWiFiList::showSearching()
{
    m_searching = true;
    // The message is stored with its "\r\n", and setMessage turns that into a line break for the
    // label.
    setMessage(QStringLiteral("WiFi searching\r\nwait..."), "blue");
    pbar->show();
    m_stack->setCurrentWidget(m_searchPage);
    // raise brings the window to the front even when it was already shown behind others.
    show();
    raise();
}

void TfrmWiFiList::showList(const QList<TWIFIitem> &modules, const QString &connectedIP)
{
    m_modules = modules;
    // clearContents deletes the old items and setRowCount then resizes, so row i always shows
    // m_modules[i].
    ListView1->clearContents();
    ListView1->setRowCount(int(modules.size()));
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    for (int row = 0; row < modules.size(); ++row) {
        const TWIFIitem &m = modules.at(row);
        // The icon cell has no text; it carries the lamp and the stored mark.
        ListView1->setItem(row, ColIcon, cell(QString()));
        ListView1->setItem(row, ColIP, cell(m.IP));
        ListView1->setItem(row, ColPort, cell(m.Port));
        ListView1->setItem(row, ColName, cell(m.Name, right));
        ListView1->setItem(row, ColBaud, cell(m.Baudrate, right));
        // An empty connectedIP marks no row, even a module whose IP is empty.
        setMark(row, !connectedIP.isEmpty() && m.IP == connectedIP ? Connected : NotConnected);
    }
    // With nothing to list the label keeps the window; the search's end says why.
    if (!modules.isEmpty()) {
        m_searching = false;
        m_stack->setCurrentWidget(ListView1);
    }
}

void TfrmWiFiList::showNotFound(const QString &text)
{
    m_searching = false;
    setMessage(text, "red");
    pbar->hide();
    m_stack->setCurrentWidget(m_searchPage);
}

void TfrmWiFiList::markConnected(const QString &ip)
{
    for (int row = 0; row < m_modules.size(); ++row)
        setMark(row, !ip.isEmpty() && m_modules.at(row).IP == ip ? Connected : NotConnected);
}

TfrmWiFiList::Mark TfrmWiFiList::markAt(int row) const
{
    const QTableWidgetItem *item = ListView1->item(row, ColIcon);
    // A missing item, or any stored value other than Connected, reads as NotConnected.
    return item && item->data(Qt::UserRole).toInt() == Connected ? Connected : NotConnected;
}

void TfrmWiFiList::setMark(int row, Mark mark)
{
    QTableWidgetItem *item = ListView1->item(row, ColIcon);
    // A row without an icon cell, such as one past the end, is skipped.
    if (!item)
        return;
    item->setIcon(m_icons[mark]);
    item->setData(Qt::UserRole, int(mark));
}

void TfrmWiFiList::setMessage(const QString &text, const char *colour)
{
    m_message = text;
    QString shown = text;
    // "\r\n" is replaced first; the other way round it would become two line breaks. A lone '\r'
    // also becomes a line break.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The colour name is placed into a style sheet, so any CSS colour name works.
    Label1->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    Label1->setText(shown);
}

void TfrmWiFiList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape only hides the window; the list and its state stay for the next show.
        hide();
        if (QWidget *main = parentWidget()) {
            main->activateWindow();
            main->setFocus();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}
