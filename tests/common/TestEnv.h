#pragma once

#include <QString>
#include <QtTest>

// Points HOME, the XDG folders and TMPDIR at a fresh temporary folder for this test process, so
// settings, DataDir and the temporary folder never reach the real home folder. Call before the
// application object exists.
namespace TestEnv {
void isolate();
QString home();
// Removes everything below the test home and makes its Documents folder again.
void wipeHome();
// An empty folder below the test home (emptied when it was there).
QString freshDir(const QString &name);
// Writes a text file, creating its folder.
void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// Bytes that do not compress, the same for the same seed.
QByteArray randomBytes(int size, quint32 seed);
} // namespace TestEnv

#define TV_TEST_MAIN(TestObject, AppClass)                                                         \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestEnv::isolate();                                                                        \
        AppClass app(argc, argv);                                                                  \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
