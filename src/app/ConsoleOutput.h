#pragma once

class QString;

// Where an area of the window writes its lines. The console pane implements it, so no other
// area needs the console's widgets to report something.
class ConsoleOutput
{
public:
    virtual ~ConsoleOutput() = default;
    // A line of its own.
    virtual void note(const QString &line) = 0;
    // A line of its own, scrolled into view.
    virtual void addLine(const QString &line) = 0;
    // Text that continues the last line, as a tool's output comes in pieces.
    virtual void append(const QString &text) = 0;
    virtual void clear() = 0;
    virtual void setText(const QString &text) = 0;
    virtual void scrollEnd() = 0;
};
