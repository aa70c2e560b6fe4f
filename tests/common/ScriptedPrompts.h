#pragma once

#include "Prompt.h"

#include <QList>
#include <QStringList>

// Answers every prompt from a script and records what was asked. An unscripted message is
// answered with its safest button; an unscripted input or file request is cancelled.
class ScriptedPrompts : public Prompt::Handler
{
public:
    ScriptedPrompts() { Prompt::setHandler(this); }
    ~ScriptedPrompts() override { Prompt::setHandler(nullptr); }

    QList<Prompt::Message> messages;
    QList<Prompt::Input> inputs;
    QList<Prompt::FileRequest> files;

    QList<int> messageAnswers;        // taken in order
    QList<QString> inputAnswers;      // taken in order; a null string cancels
    QList<QString> fileAnswers;       // taken in order

    int message(const Prompt::Message &m) override;
    bool input(const Prompt::Input &in, QString *text) override;
    QString file(const Prompt::FileRequest &req) override;

    QStringList messageTexts() const;
    void clear();
};
