#include "EditorTab.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

EditorTab::EditorTab(QWidget *parent) : QsciScintilla(parent)
{
    setUtf8(true);
    setMarginLineNumbers(0, true);
    setMarginWidth(0, QStringLiteral("00000"));
    setEolMode(QsciScintilla::EolWindows);
}

bool EditorTab::load(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QByteArray data = f.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    m_latin1 = utf8.hasError();
    if (m_latin1)
        text = QString::fromLatin1(data);
    m_path = path;
    setText(text);
    setModified(false);
    return true;
}

bool EditorTab::save(bool utf8, QString *error)
{
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QString t = text();
    f.write(utf8 || !m_latin1 ? t.toUtf8() : t.toLatin1());
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    setModified(false);
    return true;
}
