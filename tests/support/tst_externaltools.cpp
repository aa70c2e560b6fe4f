// The formatter and the programs files are handed to: the same output as Debian's astyle with
// the same options, nothing lost when the formatter fails, and a file name that reaches the
// program as one argument whatever it holds.
#include "ExternalTools.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

namespace {
// Cramped braces, no spaces around operators and a one-line while loop give astyle plenty to
// change, so the reference output cannot equal this text by accident.
const QByteArray Messy = "#include <avr/io.h>\nint main(void){\nint a=1,b=2;\nif(a<b){a=b*2;}\nwhile(1){PORTB^=(1<<PB5);}\n}\n";
} // namespace

class TestExternalTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formatEqualsAstyleWithTheSameOptions()
    {
        const QString d = TestEnv::freshDir(QStringLiteral("fmt"));
        TestEnv::writeFile(d + "/ref.c", Messy);
        QProcess p;
        // The reference is made by running the system astyle on a copy of the same text, rewriting
        // the file in place with the options Format is held to.
        p.start(QStringLiteral("astyle"), {QStringLiteral("--style=java"), QStringLiteral("-pDUq"), d + "/ref.c"});
        QVERIFY(p.waitForFinished(30000));
        const QByteArray expected = TestEnv::readFile(d + "/ref.c");
        // Without this check, an astyle run that changed nothing would let an unformatted result
        // from Format pass the comparison.
        QVERIFY(expected != Messy);
        const ExternalTools::FormatResult r = ExternalTools::Format(QString::fromUtf8(Messy), QString());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.text.toUtf8(), expected);
        // Formatted text stays as it is.
        QCOMPARE(ExternalTools::Format(r.text, QString()).text, r.text);
    }

    void failingFormatterKeepsTheText_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("exits with an error") << QByteArray("#!/bin/sh\necho broken >&2\nexit 3\n");
        // The loop leaves $f holding the last argument, the file the formatter was given. The
        // script then truncates it before failing, so Format must return its input and not
        // whatever is left in that file.
        QTest::newRow("empties the file and fails") << QByteArray("#!/bin/sh\nfor f; do :; done\n: > \"$f\"\nexit 1\n");
    }
    void failingFormatterKeepsTheText()
    {
        QFETCH(QByteArray, script);
        // The fake formatter lives in a fresh directory and is handed to Format as the tool path.
        const QString tool = TestEnv::freshDir(QStringLiteral("badfmt")) + QStringLiteral("/AStyle");
        TestEnv::writeFile(tool, script);
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ExternalTools::FormatResult r = ExternalTools::Format(QString::fromUtf8(Messy), tool);
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(r.text.toUtf8(), Messy);
    }

    // The file reaches the program as one argument; nothing in its name runs.
    void awkwardNamesReachTheProgramWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << "my file.c";
        QTest::newRow("quotes") << "a \"quoted\" 'name'.c";
        QTest::newRow("dollar") << "$HOME.c";
        QTest::newRow("semicolon") << "x.c; touch pwned";
        QTest::newRow("backquote") << "`touch pwned`.c";
    }
    void awkwardNamesReachTheProgramWhole()
    {
        QFETCH(QString, name);
        const QString d = TestEnv::freshDir(QStringLiteral("open"));
        const QString record = d + QStringLiteral("/args.txt");
        const QString editor = d + QStringLiteral("/editor");
        // The fake editor writes its argument count and its first argument, one per line, into the
        // record file, so a name split into several arguments shows up as a count other than 1.
        TestEnv::writeFile(editor, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '%1'\n").arg(record).toUtf8());
        QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString file = d + QLatin1Char('/') + name;
        TestEnv::writeFile(file, "int x;");
        QString error;
        QVERIFY2(ExternalTools::OpenWith(editor, file, &error), qPrintable(error));
        // OpenWith can return before the editor has run. The test therefore polls until the record
        // holds at least two complete lines.
        QTRY_VERIFY(QFileInfo::exists(record) && TestEnv::readFile(record).endsWith('\n') && TestEnv::readFile(record).count('\n') >= 2);
        // "1" proves a single argument, and the full path on the next line proves the name arrived
        // unsplit and unexpanded.
        QCOMPARE(TestEnv::readFile(record), "1\n" + file.toUtf8() + "\n");
        // A shell that ran the name would create pwned relative to its working directory, which
        // could be either the test directory or the current one, so both are checked.
        QVERIFY(!QFileInfo::exists(d + QStringLiteral("/pwned")) && !QFileInfo::exists(QStringLiteral("pwned")));
        // An editor path with no program behind it must make OpenWith report failure.
        QVERIFY(!ExternalTools::OpenWith(d + QStringLiteral("/no-such-editor"), file, &error));
    }
};

TV_TEST_MAIN(TestExternalTools, QCoreApplication)
#include "tst_externaltools.moc"
