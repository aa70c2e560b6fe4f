// New projects, sources, headers and folders made from their templates in the real window, with
// the dialogs answered as a user answers them; the Author / Default MCU / Default F_CPU items.
#include "ExplorerPane.h"
#include "DialogPrompts.h"
#include "EditorTab.h"
#include "IniFile.h"
#include "ProjectTreeView.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TfrmComboInput.h"
#include "TfrmNewFile.h"
#include "TfrmNewProject.h"
#include "TvTools.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

using namespace WindowFixture;

namespace {
QString today()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

// The comment block every new file starts with, written out as the files must hold it.
QByteArray headerBlock(const QString &name, const QString &mcu, const QString &clock, const QString &author)
{
    return (QStringLiteral("/*\r\n * ") + name + QStringLiteral("\t") + mcu + QStringLiteral("\tF_CPU = ") + clock
            + QStringLiteral(" Hz\r\n * \r\n * Created on: ") + today() + QStringLiteral("\r\n *     Author: ") + author
            + QStringLiteral("\r\n*/\r\n"))
        .toUtf8();
}

// The expected main.c body when the beginners' comments are on. It goes through QString::fromUtf8
// and back, so the non-ASCII comment text is held as UTF-8 bytes, the same as the file read back.
const QByteArray MainForBeginners = QString::fromUtf8("// dołączanie systemowych plików nagłówkowych\r\n"
                                                      "#include <avr/io.h>\r\n#include <util/delay.h>\r\n\r\n"
                                                      "// miejsce na dołączanie własnych plików\r\n\r\n"
                                                      "// główna funkcja programu - main()\r\n"
                                                      "int main( void ) {\r\n\r\n"
                                                      "// sekcja inicjalizacji peryferiów\r\n\r\n"
                                                      "// główna pętla programu\r\n"
                                                      "\twhile(1) {\r\n\r\n\t}\r\n\r\n}\r\n")
                                        .toUtf8();
// The body without the beginners' comments: the comment lines are gone, but the blank lines around
// them stay, which gives the run of \r\n after the includes and inside main.
const QByteArray MainPlain = "#include <avr/io.h>\r\n#include <util/delay.h>\r\n\r\n\r\n"
                             "int main( void ) {\r\n\r\n\r\n\twhile(1) {\r\n\r\n\t}\r\n\r\n}\r\n";

// Runs the next dialog of type D through `act`, shown as the user sees it; the window gets the
// dialog's own result (a refused OK leaves it open, which reads as not accepted).
template <typename D>
void answer(std::function<void(D *)> act, int *shown = nullptr)
{
    // The installed runner gets each dialog the window would run, and its return value is the
    // result the window sees. So the lambda must return a QDialog result code and never block.
    SetDialogRunner([act, shown](QDialog *dlg) {
        // A dialog of any other type is not touched: a warning is logged and Rejected is returned,
        // so the window goes on as after a cancel.
        auto *d = qobject_cast<D *>(dlg);
        if (!d) {
            qWarning("unexpected dialog %s", dlg->metaObject()->className());
            return int(QDialog::Rejected);
        }
        // Counts only dialogs of type D that reached the runner.
        if (shown)
            ++*shown;
        // Shown before act runs, so mouse clicks land on a visible widget, and isVisible() after a
        // click on OK tells whether OK closed the dialog.
        d->show();
        act(d);
        // Read after act: an accepted OK has set Accepted, while a refused OK or Cancel leaves
        // Rejected.
        const int result = d->result();
        // Hidden again so the runner leaves no open window behind, even when act never closed the
        // dialog.
        d->hide();
        return result;
    });
}

// Clicks a check box on its box, as a user does; its middle may lie past its label.
void clickBox(QCheckBox *box)
{
    // x = 6 lands on the indicator at the box's left edge; a box 20 px high is clicked at (6, 10).
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Replaces the field's whole text as typing would. selectAll makes the typed text overwrite the
// old text, and an empty text sends Delete instead, because typing an empty string would leave the
// old text in place.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

} // namespace

class TestNewFiles : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    std::unique_ptr<TForm1> w;
    QString location;

    // The name is queued as the scripted answer to the input question before the menu item runs,
    // because the item asks for it at once.
    void setAuthor(const QString &name)
    {
        prompts->inputAnswers << name;
        w->Prefs->mnuAuthorItem->trigger();
    }

private Q_SLOTS:
    // Runs before each test function and each data row: an empty home, fresh scripted prompts, a
    // new window, and a fresh empty folder where new projects are made.
    void init()
    {
        TestEnv::wipeHome();
        prompts = new ScriptedPrompts;
        w = start();
        QVERIFY(w);
        location = TestEnv::freshDir(QStringLiteral("newprojects"));
        // New projects go under this folder, so a project named "blink" lands in location/blink.
        w->settings()->setValue(Setting::CreateProject, location);
        w->activateWindow();
        // Key clicks such as Ctrl+N only reach an active window.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    void cleanup()
    {
        // The window goes first, then the prompts it may still use. Clearing the runner keeps a
        // later test from running a lambda that holds references to this test's finished locals.
        w.reset();
        delete prompts;
        SetDialogRunner(nullptr);
    }

    // A new project's files, byte for byte, made through Ctrl+N and the dialog.
    void newProjectFiles_data()
    {
        // An empty mcu or typedClock means the row leaves the dialog's own choice. clock is the
        // value expected in the files, e.g. typed "16 000 000" is stored as "16000000".
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("beginner");
        QTest::addColumn<bool>("stamp");
        QTest::addColumn<QString>("mcu");
        QTest::addColumn<QString>("typedClock");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QByteArray>("body");
        // This row touches nothing but the name, so it checks the dialog's defaults: beginners'
        // comments and stamp on, ATmega8, 8000000.
        QTest::newRow("defaults: comments for beginners and the stamp")
            << "blink" << true << true << "" << "" << "8000000" << MainForBeginners;
        QTest::newRow("no comments keeps the empty lines, clock typed in groups")
            << "plain" << false << false << "ATmega328P" << "16 000 000" << "16000000" << MainPlain;
        QTest::newRow("name with spaces and dots") << "my blink 2.0" << false << false << "ATtiny13" << "9600000" << "9600000" << MainPlain;
    }
    void newProjectFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, beginner);
        QFETCH(bool, stamp);
        QFETCH(QString, mcu);
        QFETCH(QString, typedClock);
        QFETCH(QString, clock);
        QFETCH(QByteArray, body);
        // Set first, so the header block's Author line holds this name.
        setAuthor(QStringLiteral("Zenon Żółw"));
        QString shownMcu;
        answer<TfrmNewCproject>([&](TfrmNewCproject *d) {
            // The window opens no UPDI project, so none is made here.
            QVERIFY(d->rbIspTpi->isChecked() && !d->rbUpdi->isEnabled());
            typeInto(d->edName, name);
            // Clicked only when the box differs from the row, so the row works whatever the dialog
            // starts with.
            if (d->cbxBeginner->isChecked() != beginner)
                clickBox(d->cbxBeginner);
            if (d->cbxFirmware->isChecked() != stamp)
                clickBox(d->cbxFirmware);
            if (!mcu.isEmpty())
                d->cbMcu->setCurrentIndex(d->cbMcu->findText(mcu));
            if (!typedClock.isEmpty())
                typeInto(d->cbFCpu->lineEdit(), typedClock);
            // Taken just before OK, as the dialog shows it. It is the chip expected in the header
            // block, the window and the project file.
            shownMcu = d->cbMcu->currentText();
            QTest::mouseClick(d->btnOk, Qt::LeftButton);
        });
        // The runner answers the dialog inside this call, so the files are already written when it
        // returns.
        QTest::keyClick(w.get(), Qt::Key_N, Qt::ControlModifier);
        // The typed name is the folder name as it stands, spaces and dots included.
        const QString folder = location + QLatin1Char('/') + name;
        QCOMPARE(shownMcu, mcu.isEmpty() ? QStringLiteral("ATmega8") : mcu); // the default chip
        QCOMPARE(TestEnv::readFile(folder + "/main.c"),
                 headerBlock(QStringLiteral("main.c"), shownMcu, clock, QStringLiteral("Zenon Żółw")) + body);
        // A Release folder is made in each row. The two stamp files exist exactly when the stamp
        // box was on.
        QVERIFY(QFileInfo(folder + "/Release").isDir());
        QCOMPARE(QFileInfo::exists(folder + "/tv_build.c"), stamp);
        QCOMPARE(QFileInfo::exists(folder + "/tv_build.h"), stamp);
        // The project is open, main.c in front and selected in the tree.
        QCOMPARE(w->ProjectDir(), folder);
        QCOMPARE(w->ProjectName(), name);
        // The window and the project file hold the chip in lower case, while the header block
        // keeps the list's spelling.
        QCOMPARE(w->McuName(), shownMcu.toLower());
        QCOMPARE(w->FCpu(), clock);
        QCOMPARE(ProjectFile::readString(folder, "project", "f_cpu", QString()), clock);
        QCOMPARE(ProjectFile::readString(folder, "project", "mcu", QString()), shownMcu.toLower());
        QCOMPARE(w->Editor->PageControl1->tabToolTip(w->Editor->PageControl1->currentIndex()), folder + "/main.c");
        QCOMPARE(w->Explorer->TreeView1->currentItem()->text(0), QStringLiteral("main.c"));
        // The beginners' choice is remembered in the settings for the next dialog.
        QCOMPARE(w->settings()->boolValue(Setting::Comfbeg), beginner);
        // A project made without conflicts asks no questions and shows no message.
        QVERIFY(prompts->messages.isEmpty());
    }

    // What OK refuses keeps the dialog open and writes nothing.
    void newProjectRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // A name of only spaces counts as empty, so the name is judged after trimming.
        QTest::newRow("empty name") << "   " << "Project name can't be empty !  ";
        QTest::newRow("a name that is a path") << "../elsewhere"
                                               << "Project name can't hold \"/\" or \"\\\" and can't be \".\" or \"..\" !  ";
        QTest::newRow("a location that cannot hold folders") << "under a file" << "Can't create the project folder:";
    }
    void newProjectRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // A file where the location's folder should be: no project folder can be made there.
        TestEnv::writeFile(location + "/blocked", "x");
        if (name == QLatin1String("under a file"))
            w->settings()->setValue(Setting::CreateProject, location + "/blocked");
        bool stayedOpen = false;
        QString tint;
        answer<TfrmNewCproject>([&](TfrmNewCproject *d) {
            typeInto(d->edName, name);
            QTest::mouseClick(d->btnOk, Qt::LeftButton);
            // Still visible after OK means OK was refused.
            stayedOpen = d->isVisible();
            // Read right after the refusal, before typing changes it.
            tint = d->edName->styleSheet();
            QTest::keyClicks(d->edName, "x"); // typing takes the tint away
            QVERIFY(!d->edName->styleSheet().contains("#FFD5D5"));
            // Cancel closes the dialog, so the runner returns and the window goes on.
            QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        });
        w->actNewProject->trigger();
        QVERIFY(stayedOpen);
        QVERIFY(tint.contains("#FFD5D5"));
        QCOMPARE(prompts->messages.size(), 1);
        // startsWith, because the folder message goes on after its colon.
        QVERIFY2(prompts->messages[0].text.startsWith(message), qPrintable(prompts->messages[0].text));
        QCOMPARE(prompts->messages[0].caption, QStringLiteral("Error"));
        QCOMPARE(QDir(location).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"blocked"});
        QVERIFY(w->ProjectDir().isEmpty());
    }

    // A folder with a project file asks first; one with only a main.c has it replaced.
    // A folder that holds a project file asks before it is replaced; a main.c already there is
    // somebody's work and is replaced only on Yes, as the stamp files are.
    void existingProjectFolder_data()
    {
        QTest::addColumn<bool>("withProjectFile");
        // Answers are queued in the order the questions come: the project question first, then the
        // main.c one.
        QTest::addColumn<int>("projectAnswer"); // to "Project exists !  Overwrite ?"
        QTest::addColumn<int>("mainAnswer");    // to the main.c question; 0: not asked
        QTest::addColumn<bool>("made");
        // No to the project question keeps the dialog open, and nothing in the folder changes.
        QTest::newRow("project file, No keeps everything") << true << int(Prompt::No) << 0 << false;
        QTest::newRow("project file and main.c, Yes to both") << true << int(Prompt::Yes) << int(Prompt::Yes) << true;
        QTest::newRow("only a main.c, No keeps it") << false << 0 << int(Prompt::No) << true;
        QTest::newRow("only a main.c, Yes replaces it") << false << 0 << int(Prompt::Yes) << true;
        QTest::newRow("only a main.c, Escape keeps it") << false << 0 << int(Prompt::Cancel) << true;
    }
    void existingProjectFolder()
    {
        QFETCH(bool, withProjectFile);
        QFETCH(int, projectAnswer);
        QFETCH(int, mainAnswer);
        QFETCH(bool, made);
        const QString folder = location + "/old";
        TestEnv::writeFile(folder + "/main.c", "int old;\r\n");
        if (withProjectFile) {
            TestEnv::writeFile(folder + "/tvproj.txt", "[project]\r\nmcu=atmega16\r\nf_cpu=1000000\r\n");
            // Queued only when that question is expected, so a wrong extra question would take the
            // wrong answer and show in the comparison below.
            prompts->messageAnswers << projectAnswer;
        }
        if (mainAnswer)
            prompts->messageAnswers << mainAnswer;
        bool stayedOpen = false;
        ::answer<TfrmNewCproject>([&](TfrmNewCproject *d) {
            typeInto(d->edName, "old");
            // Turns the stamp off (it is on by default), so main.c is the only file that can be
            // asked about.
            clickBox(d->cbxFirmware); // no stamp
            QTest::mouseClick(d->btnOk, Qt::LeftButton);
            stayedOpen = d->isVisible();
            if (stayedOpen)
                QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        });
        w->actNewProject->trigger();
        QStringList asked;
        // "caption: text" strings compare the questions, their captions and their order in one
        // QCOMPARE.
        for (const Prompt::Message &m : std::as_const(prompts->messages))
            asked << m.caption + ": " + m.text;
        QStringList expected;
        if (withProjectFile)
            expected << "Warning: Project exists !  Overwrite ?";
        if (mainAnswer)
            expected << " PYTANIE: File \"main.c\" EXIST ! overwrite?";
        QCOMPARE(asked, expected);
        // The dialog stays open exactly when the project was not made.
        QCOMPARE(stayedOpen, !made);
        // main.c is replaced only on Yes. With No or Escape the project is still made around the
        // old main.c.
        const bool replaced = made && mainAnswer == int(Prompt::Yes);
        if (replaced)
            QVERIFY(TestEnv::readFile(folder + "/main.c").startsWith("/*\r\n * main.c\tATmega8\tF_CPU = 8000000 Hz"));
        else
            QCOMPARE(TestEnv::readFile(folder + "/main.c"), QByteArray("int old;\r\n"));
        // A made project has its project file rewritten with the new clock; otherwise it keeps the
        // 1000000 written above.
        QCOMPARE(ProjectFile::readString(folder, "project", "f_cpu", QString()), made ? QStringLiteral("8000000") : QStringLiteral("1000000"));
        QCOMPARE(w->ProjectDir(), made ? folder : QString());
    }

    // A new project with its version stamp, made over a folder that already holds stamp files of
    // the user's own: each one it would replace is asked about, and No keeps it byte for byte.
    void newProjectAsksForEachStampFileItWouldReplace_data()
    {
        QTest::addColumn<QStringList>("own");   // stamp files already in the folder
        QTest::addColumn<int>("reply");         // to the one question
        QTest::addColumn<QString>("asked");
        // When both stamp files exist there is one question that names both, so one queued reply
        // answers it.
        const QString both = " PYTANIE: Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?";
        QTest::newRow("own tv_build.h, No keeps it") << QStringList{"tv_build.h"} << int(Prompt::No)
                                                     << " PYTANIE: File \"tv_build.h\" EXIST ! overwrite?";
        QTest::newRow("own tv_build.h, Escape keeps it") << QStringList{"tv_build.h"} << int(Prompt::Cancel)
                                                         << " PYTANIE: File \"tv_build.h\" EXIST ! overwrite?";
        QTest::newRow("own tv_build.h, Yes replaces it") << QStringList{"tv_build.h"} << int(Prompt::Yes)
                                                         << " PYTANIE: File \"tv_build.h\" EXIST ! overwrite?";
        QTest::newRow("own tv_build.c, No keeps it") << QStringList{"tv_build.c"} << int(Prompt::No)
                                                     << " PYTANIE: File \"tv_build.c\" EXIST ! overwrite?";
        QTest::newRow("both, No keeps both") << QStringList{"tv_build.c", "tv_build.h"} << int(Prompt::No) << both;
        QTest::newRow("both, Yes replaces both") << QStringList{"tv_build.c", "tv_build.h"} << int(Prompt::Yes) << both;
    }
    void newProjectAsksForEachStampFileItWouldReplace()
    {
        QFETCH(QStringList, own);
        QFETCH(int, reply);
        QFETCH(QString, asked);
        const QString folder = location + "/stamped";
        for (const QString &f : own)
            TestEnv::writeFile(folder + "/" + f, "// " + f.toUtf8() + " of my own\r\n");
        // Exactly one reply in every row, matching the one question expected.
        prompts->messageAnswers << reply;
        ::answer<TfrmNewCproject>([&](TfrmNewCproject *d) {
            typeInto(d->edName, "stamped");
            // Makes sure the stamp is on whatever the dialog starts with.
            if (!d->cbxFirmware->isChecked())
                clickBox(d->cbxFirmware);
            QTest::mouseClick(d->btnOk, Qt::LeftButton);
        });
        w->actNewProject->trigger();
        QStringList questions;
        for (const Prompt::Message &m : std::as_const(prompts->messages))
            questions << m.caption + ": " + m.text;
        QCOMPARE(questions, QStringList{asked});
        // The project is opened whichever reply was given.
        QCOMPARE(w->ProjectDir(), folder);
        for (const QString f : {"tv_build.c", "tv_build.h"}) {
            const QByteArray now = TestEnv::readFile(folder + "/" + f);
            // A file is kept only if it existed and the reply was not Yes. Any file made from the
            // template starts with a comment or a directive.
            if (own.contains(f) && reply != int(Prompt::Yes))
                QCOMPARE(now, "// " + f.toUtf8() + " of my own\r\n");
            else
                QVERIFY2(now.startsWith("/*") || now.startsWith("#"), qPrintable(f + ": " + now.left(40)));
        }
    }

    // A cancelled dialog leaves the open project's clock as it was, whatever was typed in it.
    void cancelledNewProjectKeepsTheOpenProjectsClock()
    {
        // A project folder with this project file; its path comes back for the checks below.
        const QString d = project("clocked", "[project]\r\nmcu=atmega8\r\nf_cpu=8000000\r\n");
        w->OpenMainProject(d);
        QCOMPARE(w->FCpu(), QStringLiteral("8000000"));
        answer<TfrmNewCproject>([](TfrmNewCproject *dlg) {
            // The dialog strips the digit groups while it is open: "20 000 000" reads back from
            // fCpu() as "20000000".
            typeInto(dlg->cbFCpu->lineEdit(), "20 000 000");
            QCOMPARE(dlg->fCpu(), QStringLiteral("20000000"));
            QTest::mouseClick(dlg->btnCancel, Qt::LeftButton);
        });
        w->actNewProject->trigger();
        // Cancel leaves the open project's clock and folder untouched.
        QCOMPARE(w->FCpu(), QStringLiteral("8000000"));
        QCOMPARE(w->ProjectDir(), d);
    }

    // New files in a project folder, from the tree's menu: their text byte for byte, their tabs.
    void newFiles_data()
    {
        // The ExplorerPane::NewKind value kept as an int column.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("twin");
        QTest::addColumn<QStringList>("files"); // made, in the order their tabs open
        QTest::addColumn<QByteArrayList>("bodies");
        // The twin header takes the source's name, and its guard comes from it: "uart" gives
        // UART_H_. The source includes the twin after avr/io.h.
        QTest::newRow("source with its twin header")
            << int(ExplorerPane::NewSource) << "uart" << true << QStringList{"uart.c", "uart.h"}
            << QByteArrayList{"#include <avr/io.h>\r\n\r\n#include \"uart.h\"\r\n",
                              "\r\n#ifndef UART_H_\r\n#define UART_H_\r\n\r\n\r\n\r\n#endif  /* UART_H_ */\r\n"};
        // A typed ".c" is kept as it is, not added a second time.
        QTest::newRow("source alone") << int(ExplorerPane::NewSource) << "adc.c" << false << QStringList{"adc.c"}
                                      << QByteArrayList{"#include <avr/io.h>\r\n"};
        // Typing main.c in the source dialog gives the main template's body.
        QTest::newRow("main.c from the source dialog") << int(ExplorerPane::NewSource) << "main.c" << false << QStringList{"main.c"}
                                                       << QByteArrayList{MainPlain};
        // "lcd" becomes lcd.h, but the guard (LCD_) and the header block use the text as typed.
        QTest::newRow("header typed without .h: named and guarded as typed")
            << int(ExplorerPane::NewHeader) << "lcd" << false << QStringList{"lcd.h"}
            << QByteArrayList{"\r\n#ifndef LCD_\r\n#define LCD_\r\n\r\n\r\n\r\n#endif  /* LCD_ */\r\n"};
    }
    void newFiles()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(bool, twin);
        QFETCH(QStringList, files);
        QFETCH(QByteArrayList, bodies);
        const QString d = project("files", "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n", false);
        // A subfolder to select, so the new files go there instead of the project root.
        QDir().mkpath(d + "/drv");
        w->OpenMainProject(d);
        setAuthor(QStringLiteral("Ala"));
        // The selected folder becomes the target; the dialog shows it relative to the project,
        // with backslashes, as "\drv\".
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, "drv"));
        bool templateShown = false;
        QString folderField;
        auto fill = [&](NewItemDialog *dlg) {
            folderField = dlg->edFolder->text();
            typeInto(dlg->edName, typed);
            if (auto *s = qobject_cast<TfrmNewSourceFile *>(dlg)) {
                // The main template box shows only for the name main.c.
                templateShown = s->cbxMainTemplate->isVisible();
                if (twin)
                    clickBox(s->cbxTwinHeader);
            }
            QTest::mouseClick(dlg->btnOk, Qt::LeftButton);
        };
        answer<NewItemDialog>(fill);
        w->Explorer->NewItemClick(ExplorerPane::NewKind(kind));
        QCOMPARE(folderField, QStringLiteral("\\drv\\"));
        QCOMPARE(templateShown, typed == QLatin1String("main.c"));
        for (int i = 0; i < files.size(); ++i) {
            const QString path = d + "/drv/" + files[i];
            // Headers name their block by the typed text, sources by the file made.
            const QString blockName = kind == ExplorerPane::NewHeader ? typed : files[i];
            QCOMPARE(TestEnv::readFile(path), headerBlock(blockName, QStringLiteral("atmega328p"), "16000000", "Ala") + bodies[i]);
            QVERIFY2(tabOf(w.get(), path) >= 0, qPrintable(path));
        }
        // The last file made is the one in front and the one selected in the tree.
        const QString last = d + "/drv/" + files.last();
        QCOMPARE(w->Editor->PageControl1->tabToolTip(w->Editor->PageControl1->currentIndex()), last);
        QCOMPARE(w->Explorer->TreeView1->currentItem()->data(0, ProjectTreeView::PathRole).toString(), last);
        QVERIFY(prompts->messages.isEmpty());
    }

    // What the file and folder dialogs refuse: the message, the tint, the dialog still open,
    // nothing written over.
    void newFileRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("caption");
        // One space counts as empty, the same as an empty header name.
        QTest::newRow("empty source name") << int(ExplorerPane::NewSource) << " " << "Source name can't be empty !  " << "Error";
        // "uart" means uart.c, which the test wrote beforehand, so it is refused as existing.
        QTest::newRow("source that exists") << int(ExplorerPane::NewSource) << "uart" << "File Exists !  " << "Warning";
        QTest::newRow("empty header name") << int(ExplorerPane::NewHeader) << "" << "Header name can't be empty !  " << "Error";
        QTest::newRow("header that exists") << int(ExplorerPane::NewHeader) << "uart.h" << "File Exists !  " << "Warning";
        QTest::newRow("folder that exists") << int(ExplorerPane::NewFolder) << "drv" << "Directory Exists !  " << "Warning";
        // A name that climbs out of the folder is refused, and the message quotes it as typed.
        QTest::newRow("a name that leaves the folder") << int(ExplorerPane::NewHeader) << "..\\up" << "\"..\\up\" is not a name for a file or folder"
                                                       << "Error";
    }
    void newFileRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, caption);
        const QString d = project("refuse", "[project]\r\n");
        TestEnv::writeFile(d + "/uart.c", "// mine\r\n");
        TestEnv::writeFile(d + "/uart.h", "// mine too\r\n");
        QDir().mkpath(d + "/drv");
        w->OpenMainProject(d);
        // The listing before the dialog, to prove after a refusal that nothing was added or
        // removed.
        const QStringList before = QDir(d).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        bool stayedOpen = false;
        bool tinted = false;
        answer<NewItemDialog>([&](NewItemDialog *dlg) {
            typeInto(dlg->edName, typed);
            QTest::mouseClick(dlg->btnOk, Qt::LeftButton);
            stayedOpen = dlg->isVisible();
            tinted = dlg->edName->styleSheet().contains("#FFD5D5");
            QTest::mouseClick(dlg->btnCancel, Qt::LeftButton);
        });
        // With no selection, the new item targets the project root, where uart.c, uart.h and drv
        // lie.
        w->Explorer->TreeView1->clearSelection();
        w->Explorer->NewItemClick(ExplorerPane::NewKind(kind));
        QVERIFY(stayedOpen);
        QVERIFY(tinted);
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].text, message);
        QCOMPARE(prompts->messages[0].caption, caption);
        QCOMPARE(QDir(d).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(TestEnv::readFile(d + "/uart.c"), QByteArray("// mine\r\n"));
        QCOMPARE(TestEnv::readFile(d + "/uart.h"), QByteArray("// mine too\r\n"));
    }

    // A twin header whose name the user's own header has: asked, and No or Escape keep it.
    void existingTwinHeaderIsAskedFor_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("No keeps it") << "No" << false;
        QTest::newRow("Escape keeps it") << "Escape" << false;
        QTest::newRow("Yes replaces it") << "Yes" << true;
    }
    void existingTwinHeaderIsAskedFor()
    {
        QFETCH(QString, how);
        QFETCH(bool, replaced);
        const QString d = project("twin", "[project]\r\n");
        TestEnv::writeFile(d + "/spi.h", "// my own header\r\n");
        w->OpenMainProject(d);
        // The real question boxes, used only in the Escape row; the other rows keep the scripted
        // answers.
        DialogPrompts real(w.get());
        if (how == QLatin1String("Escape")) {
            // The real question box, answered with the Escape key.
            Prompt::setHandler(&real);
            // Fires while the question box runs its own event loop, about 300 ms after it is
            // scheduled. If no message box is modal by then, no key is sent.
            QTimer::singleShot(300, [] {
                if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                    QTest::keyClick(box, Qt::Key_Escape);
            });
        } else {
            prompts->messageAnswers << int(how == QLatin1String("Yes") ? Prompt::Yes : Prompt::No);
        }
        answer<TfrmNewSourceFile>([](TfrmNewSourceFile *dlg) {
            typeInto(dlg->edName, "spi");
            clickBox(dlg->cbxTwinHeader);
            QTest::mouseClick(dlg->btnOk, Qt::LeftButton);
        });
        w->Explorer->TreeView1->clearSelection();
        w->Explorer->NewItemClick(ExplorerPane::NewSource);
        // The scripted handler goes back before the checks, since `real` is destroyed when this
        // function ends.
        Prompt::setHandler(prompts);
        // In the Escape row the question went to the real box, so the scripted handler recorded
        // nothing.
        if (how != QLatin1String("Escape")) {
            QCOMPARE(prompts->messages.size(), 1);
            QCOMPARE(prompts->messages[0].text, QStringLiteral("File [ spi.h ] exists !  Overwrite ?"));
        }
        // spi.c is made in every row, and it includes spi.h whether or not the header was
        // replaced.
        QVERIFY(TestEnv::readFile(d + "/spi.c").endsWith("#include <avr/io.h>\r\n\r\n#include \"spi.h\"\r\n"));
        QCOMPARE(TestEnv::readFile(d + "/spi.h") == "// my own header\r\n", !replaced);
        // The header's tab opens even when the user's own header was kept.
        QVERIFY(tabOf(w.get(), d + "/spi.h") >= 0);
    }

    // A folder name with a space is made as typed and becomes the tree's current item.
    void newFolderIsMadeAndSelected()
    {
        const QString d = project("folders", "[project]\r\n");
        w->OpenMainProject(d);
        answer<TfrmNewFolder>([](TfrmNewFolder *dlg) {
            typeInto(dlg->edName, "my drivers");
            QTest::mouseClick(dlg->btnOk, Qt::LeftButton);
        });
        w->Explorer->TreeView1->clearSelection();
        w->Explorer->mnuNewFolder->trigger();
        QVERIFY(QFileInfo(d + "/my drivers").isDir());
        QCOMPARE(w->Explorer->TreeView1->currentItem()->text(0), QStringLiteral("my drivers"));
    }

    // The three Settings items: what the user leaves in the dialog becomes the value, its
    // caption and its settings key; bad input is refused with a message and writes nothing.
    void defaultsItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        // An empty value means the input is refused and no key should be written.
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("atNextStart");
        // The settings file stores the name unchanged. The caption doubles the ampersand, because
        // a single "&" in an action's text marks a shortcut letter.
        QTest::newRow("author") << "author" << "Zenon & Co" << "author" << "name" << "Zenon & Co" << "Zenon && Co" << "Zenon && Co";
        QTest::newRow("default MCU") << "mcu" << "ATmega328P" << "project" << "defaultmcu" << "ATmega328P" << "ATmega328P"
                                     << "ATmega328P";
        // The stored value drops the spaces. The caption right after reads "16000000 Hz", but
        // after a restart the same value shows grouped as "16,000,000 Hz".
        QTest::newRow("default F_CPU from the list") << "fcpu" << "16 000 000" << "project" << "defaultfcpu" << "16000000"
                                                     << "16000000 Hz" << "16,000,000 Hz";
        // Text that is not a number is refused, and the caption keeps the default 8,000,000 Hz.
        QTest::newRow("default F_CPU that is no number") << "fcpu" << "fast" << "project" << "defaultfcpu" << "" << "8,000,000 Hz"
                                                         << "8,000,000 Hz";
        // The separator row is no chip, so it is refused and the caption stays ATmega8.
        QTest::newRow("default MCU on a separator row") << "mcu" << "---" << "project" << "defaultmcu" << "" << "ATmega8"
                                                        << "ATmega8";
    }
    void defaultsItems()
    {
        QFETCH(QString, item);
        QFETCH(QString, entered);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, caption);
        QFETCH(QString, atNextStart);
        QAction *action = nullptr;
        QString instruction;
        if (item == QLatin1String("author")) {
            action = w->Prefs->mnuAuthorItem;
            // The author is asked through the scripted input question; MCU and F_CPU use the combo
            // dialog below.
            prompts->inputAnswers << entered;
        } else {
            action = item == QLatin1String("mcu") ? w->Prefs->mnuDefaultMcuItem : w->Prefs->mnuDefaultFCpuItem;
            answer<TfrmComboInput>([&](TfrmComboInput *dlg) {
                // The dialog's first label holds its instruction.
                instruction = dlg->findChild<QLabel *>()->text();
                // The F_CPU combo is editable and is typed into; the MCU combo is picked from its
                // list by text.
                if (dlg->cbValue->isEditable())
                    typeInto(dlg->cbValue->lineEdit(), entered);
                else
                    dlg->cbValue->setCurrentIndex(dlg->cbValue->findText(entered));
                QTest::mouseClick(dlg->btnOk, Qt::LeftButton);
            });
        }
        QVERIFY(action->isEnabled());
        action->trigger();
        if (item == QLatin1String("author")) {
            QCOMPARE(prompts->inputs.last().instruction, QStringLiteral("Get author name:"));
            QCOMPARE(prompts->inputs.last().footer, QStringLiteral("It will be used in created files"));
        } else {
            QCOMPARE(instruction, item == QLatin1String("mcu") ? QStringLiteral("Get default MCU:") : QStringLiteral("Get default F_CPU:"));
        }
        const QString onDisk = IniReadStr(w->settingsFile(), section, key, QStringLiteral("<none>"));
        QCOMPARE(action->text(), caption);
        if (stored.isEmpty()) {
            QCOMPARE(prompts->messages.size(), 1);
            QCOMPARE(prompts->messages[0].icon, Prompt::Error);
            QCOMPARE(onDisk, QStringLiteral("<none>"));
        } else {
            QVERIFY(prompts->messages.isEmpty());
            QCOMPARE(onDisk, stored);
        }
        // A restart proves the caption is rebuilt from the stored value and not only set by the
        // dialog.
        w.reset();
        w = start();
        QVERIFY(w);
        QAction *again = item == QLatin1String("author") ? w->Prefs->mnuAuthorItem
                         : item == QLatin1String("mcu")  ? w->Prefs->mnuDefaultMcuItem
                                                          : w->Prefs->mnuDefaultFCpuItem;
        QCOMPARE(again->text(), atNextStart);
    }

    // The defaults reach the next new project's dialog and its files.
    void defaultsReachTheNewProject()
    {
        // Written through the window's settings, so the restarted window reads them into its
        // captions and the new project dialog.
        w->settings()->setValue(Setting::DefaultMcu, QStringLiteral("ATtiny2313"));
        w->settings()->setValue(Setting::DefaultFCpu, QStringLiteral("12000000"));
        w.reset();
        w = start();
        QVERIFY(w);
        QCOMPARE(w->Prefs->mnuDefaultMcuItem->text(), QStringLiteral("ATtiny2313"));
        // At start-up the clock caption is grouped with commas.
        QCOMPARE(w->Prefs->mnuDefaultFCpuItem->text(), QStringLiteral("12,000,000 Hz"));
        answer<TfrmNewCproject>([](TfrmNewCproject *d) {
            typeInto(d->edName, "tiny");
            QTest::mouseClick(d->btnOk, Qt::LeftButton);
        });
        w->actNewProject->trigger();
        // The dialog was left with its defaults, so the header names the stored chip and clock.
        QVERIFY(TestEnv::readFile(location + "/tiny/main.c").startsWith("/*\r\n * main.c\tATtiny2313\tF_CPU = 12000000 Hz\r\n"));
        // The window holds the default chip in lower case, as for a chip picked in the dialog.
        QCOMPARE(w->McuName(), QStringLiteral("attiny2313"));
    }
};

TV_TEST_MAIN(TestNewFiles, QApplication)
#include "tst_newfiles.moc"
