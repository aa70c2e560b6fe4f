#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The voice companion: a small borderless picture beside the main window while a phrase is
// spoken. It shows, takes no focus and keeps nobody waiting; the owner closes it when the
// phrase has been said (or could not be).
class TfrmZivod : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmZivod(QWidget *mainWindow);

    // The phrase being spoken.
    QString txt;

    // Shows the window at the main window's left edge + 11 and top edge + 140.
    void showFor(const QString &phrase);

private:
    QWidget *m_main;
    QLabel *m_picture;
};
