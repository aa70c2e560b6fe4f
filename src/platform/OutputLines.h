#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Every reader of a tool's output (the sequential steps, the compile threads, the version
// reader) gets its bytes in chunks cut by size only. These two turn such chunks into text and
// whole lines without losing what a cut splits.

// Bytes to text in the system's code page. A chunk that ends inside a UTF-8 sequence keeps
// that sequence back and puts it in front of the next chunk, so the character comes out whole.
class OutputDecoder
{
public:
    QString decode(const QByteArray &chunk);
    // The end of the output: what is still held back (a character that never got its end).
    QString finish();
    // Read this many bytes less, and the text of a chunk stays within the chunk size.
    int heldBytes() const { return int(m_held.size()); }

private:
    QByteArray m_held;
};

// Text to whole lines: the partial last line of a chunk waits for the rest of it in the next
// chunk. Line ends are LF or CR LF; the returned lines carry neither.
class LineSplitter
{
public:
    QStringList feed(const QString &text);
    // The end of the output: the last line when it had no line end (empty when there is none).
    QString finish();

private:
    QString m_partial;
};
