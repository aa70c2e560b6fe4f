#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QPixmap;
class QPushButton;
class QToolButton;
class QTreeWidget;
class Settings;

// The desktop's 16 by 16 icon for a file: the icon theme's picture for the file's type, or Qt's
// file icon when the theme has none. False (nothing drawn) when the file does not exist.
bool DrawFileIcon(const QString &file, QPixmap *bitmap);

// The "User buttons" dialog: the files of the user tool bar, in tool bar order. Row 0 is the
// terminal program; nothing moves above it.
class TfrmUserButtons : public QDialog
{
    Q_OBJECT
public:
    // `list` is the window's UserButtonList: read on opening, written on closing, and with it
    // the settings file's "user_buttons" section.
    TfrmUserButtons(Settings *settings, const QString &settingsFile, QStringList *list, QWidget *parent = nullptr);

    QCheckBox *cbxShow = nullptr;
    QTreeWidget *lv1 = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnChange = nullptr;
    QPushButton *btnRemove = nullptr;
    QToolButton *btnUp = nullptr;
    QToolButton *btnDown = nullptr;
    QPushButton *btnClose = nullptr;

    // The paths in list order.
    QStringList rows() const;
    void done(int r) override;

Q_SIGNALS:
    // The settings file could not take the list.
    void writeFailed(const QString &file);

private:
    void addRow(const QString &path, int at = -1);
    void setRow(int row, const QString &path);
    void moveSelected(int by);
    Settings *m_settings;
    QString m_settingsFile;
    QStringList *m_list;
};
