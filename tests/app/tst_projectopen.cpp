// Opening a folder in the window: a project file that is no file is refused without hanging,
// the home folder and folders full of other files are asked about before they become projects,
// and a read-only project says so when it opens and when it is built.
#include "ExplorerPane.h"
#include "IniFile.h"
#include "ProjectSession.h"
#include "ScriptedPrompts.h"
#include "SmallDisk.h"
#include "WindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QPlainTextEdit>

#include <sys/stat.h>

namespace {
// Every path below the folder, for "nothing was written".
QStringList listing(const QString &folder)
{
    QStringList l;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();)
        l << it.next();
    l.sort();
    return l;
}
} // namespace

class TestProjectOpen : public QObject
{
    Q_OBJECT
    ScriptedPrompts prompts;

private Q_SLOTS:
    void init() { prompts.clear(); }

    // tvproj.txt as a FIFO blocked the open, as a link to /dev/zero read without end: the open
    // is refused with the reason, and the project that was open stays as it was.
    void projectFileThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("FIFO") << "fifo" << "is not a regular file but a pipe (FIFO)";
        QTest::newRow("link to /dev/zero") << "zero" << "is not a regular file but a device";
    }
    void projectFileThatIsNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        const QString good = WindowFixture::project(QStringLiteral("good"), "[project]\r\nmcu=atmega328p\r\n");
        const QString bad = WindowFixture::project(QStringLiteral("bad"), QByteArray());
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(ProjectFile::path(bad)).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), ProjectFile::path(bad)));
        const QStringList before = listing(bad);
        auto w = WindowFixture::start();
        QVERIFY(w);
        w->OpenMainProject(good);
        QCOMPARE(w->ProjectDir(), good);
        prompts.clear();
        prompts.fileAnswers << bad;
        w->actOpen->trigger(); // Ctrl+O, then the folder
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].caption, QStringLiteral("Error"));
        QCOMPARE(prompts.messages[0].text, ProjectFile::path(bad) + QLatin1Char(' ') + said
                                               + QStringLiteral(": it is not read; the folder is not opened as a project"));
        QCOMPARE(w->ProjectDir(), good);
        QVERIFY(WindowFixture::editorTab(w.get(), good + QStringLiteral("/main.c")));
        QCOMPARE(listing(bad), before);
    }

    // A tvproj.txt that is not a project file (random bytes, another program's file) is refused
    // with the reason, left byte for byte and time stamp as it was, and the open project stays.
    void foreignProjectFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("random bytes") << TestEnv::randomBytes(1700, 11);
        QTest::newRow("another program's file") << QByteArray("[Desktop Entry]\nName=Notes\nExec=notes\n");
    }
    void foreignProjectFileIsRefused()
    {
        QFETCH(QByteArray, content);
        const QString good = WindowFixture::project(QStringLiteral("good"), "[project]\r\nmcu=atmega328p\r\n");
        const QString bad = WindowFixture::project(QStringLiteral("foreign"), content);
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-3600);
        {
            QFile f(ProjectFile::path(bad));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        const QStringList before = listing(bad);
        auto w = WindowFixture::start();
        QVERIFY(w);
        w->OpenMainProject(good);
        prompts.clear();
        prompts.fileAnswers << bad;
        w->actOpen->trigger();
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].caption, QStringLiteral("Error"));
        QCOMPARE(prompts.messages[0].text,
                 ProjectFile::path(bad) + QStringLiteral(" is not a Torvane project file; the folder is not opened as a project"));
        QCOMPARE(w->ProjectDir(), good);
        QVERIFY(WindowFixture::editorTab(w.get(), good + QStringLiteral("/main.c")));
        // F7 builds the project that stayed open (waited for to its end below), never
        // the refused one.
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QCOMPARE(listing(bad), before);
        QCOMPARE(TestEnv::readFile(ProjectFile::path(bad)), content);
        QCOMPARE(QFileInfo(ProjectFile::path(bad)).lastModified().toUTC(), stamp);
    }

    // Ctrl+O and Enter on a fresh profile offers the home folder: it becomes a project only when
    // the user says so; "No" leaves it as it was.
    void homeFolderIsAskedAbout()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        const QString home = TestEnv::home();
        const auto untouched = [&home] {
            for (const char *made : {"tvproj.txt", "tvproj.tvc", "Release", "compile_commands.json"}) {
                if (QFileInfo::exists(home + QLatin1Char('/') + QLatin1String(made)))
                    return false;
            }
            return true;
        };
        QVERIFY(untouched());
        prompts.clear();
        prompts.fileAnswers << home;
        prompts.messageAnswers << Prompt::No;
        w->actOpen->trigger();
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages[0].caption, QStringLiteral("Question"));
        QCOMPARE(prompts.messages[0].buttons, int(Prompt::Yes | Prompt::No));
        QVERIFY2(prompts.messages[0].text.startsWith(home + QStringLiteral(" is your home folder.")), qPrintable(prompts.messages[0].text));
        QVERIFY(w->ProjectDir() != home);
        QVERIFY(untouched());

        // Yes: it is opened, and from then on it is a project like any other.
        prompts.clear();
        prompts.fileAnswers << home;
        prompts.messageAnswers << Prompt::Yes;
        w->actOpen->trigger();
        QCOMPARE(w->ProjectDir(), home);
        QVERIFY(QFileInfo::exists(ProjectFile::path(home)));
        w.reset();
        for (const char *made : {"tvproj.txt", "tvproj.tvc", "compile_commands.json"})
            QFile::remove(home + QLatin1Char('/') + QLatin1String(made));
        QDir(home + QStringLiteral("/Release")).removeRecursively();
    }

    void folderFullOfFilesIsAskedAbout()
    {
        const QString d = TestEnv::freshDir(QStringLiteral("photos"));
        for (int i = 0; i < 510; ++i)
            TestEnv::writeFile(d + QStringLiteral("/img%1.jpg").arg(i), "x");
        const QStringList before = listing(d);
        auto w = WindowFixture::start();
        QVERIFY(w);
        prompts.clear();
        w->OpenMainProject(d); // the recent list, the command line and Ctrl+O all come here
        QCOMPARE(prompts.messages.size(), 1);
        QVERIFY2(prompts.messages[0].text.contains(QStringLiteral("already holds more than 500 files and folders")),
                 qPrintable(prompts.messages[0].text));
        QVERIFY(w->ProjectDir() != d);
        QCOMPARE(listing(d), before);
    }

    // A project on a read-only file system: the open says so in the console, and so does F7,
    // from the build session's report, instead of a compiler error per source.
    void readOnlyProjectSaysSo()
    {
        const QString mount = TestEnv::freshDir(QStringLiteral("ro"));
        SmallDisk disk(mount, 512);
        if (!disk.ok())
            QSKIP("cannot mount a file system here (needs root)");
        const QString p = mount + QStringLiteral("/blink");
        TestEnv::writeFile(ProjectFile::path(p), "[project]\r\nmcu=atmega328p\r\n");
        TestEnv::writeFile(p + QStringLiteral("/main.c"), "int main(void) { return 0; }\r\n");
        QVERIFY(disk.remountReadOnly());
        auto w = WindowFixture::start();
        QVERIFY(w);
        w->OpenMainProject(p);
        QCOMPARE(w->ProjectDir(), p);
        const QString line = ProjectSession::readOnlyText(p);
        QVERIFY2(w->Console->mConsole->toPlainText().contains(line), qPrintable(w->Console->mConsole->toPlainText()));
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(w->Build->failed());
        const QString console = w->Console->mConsole->toPlainText();
        QVERIFY2(console.contains(QStringLiteral("ERROR - ") + line), qPrintable(console));
        QVERIFY(!console.contains(QStringLiteral("error:")));
        w.reset();
    }

    // The panes follow the session: a project opened through it alone (as the command line or a
    // later pane would open one) shows its tree, its name, its FW label and its boot address,
    // with no call from the window.
    void panesFollowTheSessionsOpen()
    {
        const QString d = WindowFixture::project(QStringLiteral("followed"),
                                                 "[project]\r\nmcu=atmega328p\r\nbls_address=0x7000\r\n"
                                                 "[TvVersion]\r\nBuildVersion=2.4.6\r\nBuildNumber=17\r\n");
        TestEnv::writeFile(d + QStringLiteral("/lib/uart.c"), "void uart(void) {}\n");
        auto w = WindowFixture::start();
        QVERIFY(w);
        QVERIFY(!w->Prefs->mnuBls->isEnabled());
        QVERIFY(w->Project->open(d));
        QVERIFY(WindowFixture::nodeOf(w->Explorer->TreeView1, QStringLiteral("main.c")));
        QVERIFY(WindowFixture::nodeOf(w->Explorer->TreeView1, QStringLiteral("lib\\uart.c")));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lbProjName"))->text(), QStringLiteral("followed"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lbFwVersion"))->text(), QStringLiteral("FW ver: 2.4.6 build 17"));
        QVERIFY(w->Prefs->mnuBls->isEnabled());
        QCOMPARE(w->Prefs->mnuBlsAddress->text(), QStringLiteral("address = 0x7000"));
        // Opening wrote nothing by itself: the project file is written by the window's open, on
        // purpose, and only then is there a Release folder.
        QVERIFY(!QFileInfo::exists(d + QStringLiteral("/Release")));
        QVERIFY(w->Project->writeProjectFiles(w->settingsFile(), {}));
        QVERIFY(QFileInfo(d + QStringLiteral("/Release/lib")).isDir());
        QCOMPARE(IniReadStr(ProjectFile::path(d), "project", "bls_address", QString()), QStringLiteral("0x7000"));
    }
};

TV_TEST_MAIN(TestProjectOpen, QApplication)
#include "tst_projectopen.moc"
