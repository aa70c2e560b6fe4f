/*
 * Each call is first recorded in its list and then answered from the head of its scripted queue;
 * clear() empties both the records and the queues.
 */
#include "ScriptedPrompts.h"

int ScriptedPrompts::message(const Prompt::Message &m)
{
    messages.append(m);
    if (!messageAnswers.isEmpty())
        return messageAnswers.takeFirst();
    // With no script, the first of Cancel, No and Ok that the message offers is chosen.
    if (m.buttons & Prompt::Cancel)
        return Prompt::Cancel;
    if (m.buttons & Prompt::No)
        return Prompt::No;
    return Prompt::Ok;
}

bool ScriptedPrompts::input(const Prompt::Input &in, QString *text)
{
    inputs.append(in);
    if (inputAnswers.isEmpty())
        return false;
    const QString a = inputAnswers.takeFirst();
    // A null string, unlike an empty one, cancels, and *text is left untouched.
    if (a.isNull())
        return false;
    *text = a;
    return true;
}

QString ScriptedPrompts::file(const Prompt::FileRequest &req)
{
    files.append(req);
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QStringList ScriptedPrompts::messageTexts() const
{
    QStringList out;
    for (const auto &m : messages)
        out.append(m.text);
    return out;
}

void ScriptedPrompts::clear()
{
    messages.clear();
    inputs.clear();
    files.clear();
    messageAnswers.clear();
    inputAnswers.clear();
    fileAnswers.clear();
}
