/*
 * Keeps one replaceable answerer for every dialog and routes each free function below to it; until
 * a window or test installs one, a built-in answerer logs each question and gives the most
 * cautious answer without waiting.
 */
#include "Prompt.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPrompt, "torvane.prompt")

namespace Prompt {
namespace {
// Without a window nobody can answer: log the question and take the safe answer.
class Headless : public Handler
{
public:
    int message(const Message &m) override
    {
        qCWarning(lcPrompt) << m.caption << m.text;
        // Cancel wins over No, and No over Ok: Yes|No|Cancel gives Cancel, Yes|No gives No, and Ok
        // alone gives Ok.
        if (m.buttons & Cancel)
            return Cancel;
        if (m.buttons & No)
            return No;
        return Ok;
    }
    bool input(const Input &in, QString *) override
    {
        qCWarning(lcPrompt) << "input" << in.instruction;
        // Callers read false as cancelled, and *text is left as it was.
        return false;
    }
    QString file(const FileRequest &) override { return QString(); }
};
Headless headless;
Handler *current = &headless;
} // namespace

Handler *handler() { return current; }
// A null handler brings back the logging one, so handler() never returns null.
void setHandler(Handler *h) { current = h ? h : &headless; }

} // namespace Prompt

int ShowMessageBox(const QString &text, const QString &caption, Prompt::Icon icon, int buttons)
{
    // An empty label list keeps every button's usual label.
    return Prompt::handler()->message({text, caption, icon, buttons, {}});
}

int ShowMessageBox(const QString &text, const QString &caption, Prompt::Icon icon, int buttons,
                   const QList<QPair<int, QString>> &labels)
{
    return Prompt::handler()->message({text, caption, icon, buttons, labels});
}

bool InputQuery(const Prompt::Input &in, QString *text)
{
    return Prompt::handler()->input(in, text);
}

QString SelectFolder(const QString &caption, const QString &startFolder)
{
    return Prompt::handler()->file({Prompt::FileMode::Folder, caption, startFolder, QString()});
}

QString OpenFileDialog(const QString &caption, const QString &startFolder, const QString &filter)
{
    return Prompt::handler()->file({Prompt::FileMode::OpenFile, caption, startFolder, filter});
}

QString SaveFileDialog(const QString &caption, const QString &startFolder, const QString &filter)
{
    return Prompt::handler()->file({Prompt::FileMode::SaveFile, caption, startFolder, filter});
}
