#pragma once

#include <Qsci/qsciscintilla.h>

// One file open in a tab.
class EditorTab : public QsciScintilla
{
    Q_OBJECT
public:
    explicit EditorTab(QWidget *parent = nullptr);

    const QString &filePath() const { return m_path; }
    // Reads the file; false (with *error) when it cannot be read.
    bool load(const QString &path, QString *error);
    // Writes the text back, as UTF-8 when utf8 is set, otherwise in the 8-bit code page it came in.
    bool save(bool utf8, QString *error);

private:
    QString m_path;
    bool m_latin1 = false;
};
