/*
 * Declares the Prompt::Handler that shows real Qt dialogs over a parent widget, kept as a plain
 * pointer.
 */
#pragma once

#include "Prompt.h"

class QWidget;

// The real dialogs behind the prompt seam.
class DialogPrompts : public Prompt::Handler
{
public:
    explicit DialogPrompts(QWidget *parent) : m_parent(parent) {}
    int message(const Prompt::Message &m) override;
    bool input(const Prompt::Input &in, QString *text) override;
    QString file(const Prompt::FileRequest &req) override;

private:
    QWidget *m_parent;
};
