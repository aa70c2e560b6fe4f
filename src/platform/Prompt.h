#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Every modal question, message, input and file dialog of the program goes through here, so a
// test can install a scripted answerer and no test ever blocks on a real dialog.
namespace Prompt {

enum Icon { NoIcon, Information, Warning, Error, Question };
// Buttons, combinable; the answer is one of them.
enum Button { Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8 };

struct Message {
    QString text;
    QString caption;
    Icon icon = NoIcon;
    int buttons = Ok;
    // Labels that say what a button does here ("Replace", "Skip"), in place of its usual one.
    QList<QPair<int, QString>> labels;
};

struct Input {
    QString caption;
    QString instruction; // the question shown above the field
    QString footer;      // a remark shown below it
    QString text;        // pre-filled value
};

enum class FileMode { OpenFile, SaveFile, Folder };
struct FileRequest {
    FileMode mode = FileMode::OpenFile;
    QString caption;
    QString startFolder;
    QString filter;
};

class Handler
{
public:
    virtual ~Handler() = default;
    virtual int message(const Message &m) = 0;
    // False when the user cancelled; otherwise *text holds the answer.
    virtual bool input(const Input &in, QString *text) = 0;
    // Empty when the user cancelled.
    virtual QString file(const FileRequest &req) = 0;
};

// The handler in force; the window installs the real dialogs at start, tests a scripted one.
Handler *handler();
void setHandler(Handler *h);

} // namespace Prompt

// Shows a message box; returns the button pressed (Prompt::Button).
int ShowMessageBox(const QString &text, const QString &caption, Prompt::Icon icon, int buttons = Prompt::Ok);
// The same with buttons that carry their own labels; the answer is still the Prompt::Button.
int ShowMessageBox(const QString &text, const QString &caption, Prompt::Icon icon, int buttons,
                   const QList<QPair<int, QString>> &labels);
bool InputQuery(const Prompt::Input &in, QString *text);
QString SelectFolder(const QString &caption, const QString &startFolder);
QString OpenFileDialog(const QString &caption, const QString &startFolder, const QString &filter);
QString SaveFileDialog(const QString &caption, const QString &startFolder, const QString &filter);
