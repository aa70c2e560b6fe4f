#pragma once

#include "BootTypes.h"

#include <QIcon>
#include <QList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QStackedLayout;
class QTableWidget;
class TTvFormSR;

// The "WIFI List" window: the progress of a module search, then the modules found, one row each.
// It keeps the list it was given and draws it; choosing and disconnecting are the main window's
// work, asked for through signals. Everything a module sent is shown as plain text.
class TfrmWiFiList : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmWiFiList(QWidget *mainWindow);

    // Columns of ListView1.
    enum Column { ColIcon, ColIP, ColPort, ColName, ColBaud };
    enum Mark { NotConnected = 0, Connected = 1 };

    // The search runs: progress visible, the list hidden, the label blue.
    void showSearching();
    // The modules found; connectedIP (empty: none) marks its row.
    void showList(const QList<TWIFIitem> &modules, const QString &connectedIP);
    // The label in red, the progress gone (the list stays hidden).
    void showNotFound(const QString &text);
    // Marks the row of this address connected and every other row not connected; an empty
    // address un-marks them all.
    void markConnected(const QString &ip);

    const QList<TWIFIitem> &modules() const { return m_modules; }
    // A search was started and has shown neither modules nor its end yet.
    bool searching() const { return m_searching; }
    // The label's message as the program words it (the label draws its line breaks).
    const QString &message() const { return m_message; }
    // The mark of a row, as drawn.
    Mark markAt(int row) const;

    QLabel *Label1 = nullptr;
    QProgressBar *pbar = nullptr;
    QTableWidget *ListView1 = nullptr;
    QAction *actDisconnect = nullptr;

Q_SIGNALS:
    // A double click on a selected row.
    void moduleChosen(const TWIFIitem &module);
    void disconnectRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setMark(int row, Mark mark);
    void setMessage(const QString &text, const char *colour);

    QList<TWIFIitem> m_modules;
    bool m_searching = false;
    QString m_message;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_searchPage = nullptr;
    QIcon m_icons[2];
    TTvFormSR *m_position = nullptr;
};
