#include "DialogPrompts.h"
#include "TForm1.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalFd[2] = {-1, -1};
void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalFd[0], &c, 1);
}
// A desktop session ends its programs with SIGTERM: close the window as the user would, so
// settings and the window's place are written.
void closeOnTerminate(QWidget *window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalFd[1], &c, 1);
        window->close();
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace
#endif

int main(int argc, char *argv[])
{
    // Answered before any window system is needed, so it works on a console and in scripts.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--version") == 0) {
            std::printf("Torvane %s\n", qPrintable(TForm1::programVersion()));
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Torvane"));
    QApplication::setOrganizationName(QStringLiteral("Torvane"));
    QApplication::setApplicationVersion(TForm1::programVersion());

    const QStringList args = QApplication::arguments();
    TForm1 form(args.size() > 1 ? args.at(1) : QString());
    DialogPrompts prompts(&form);
    Prompt::setHandler(&prompts);
#ifndef Q_OS_WIN
    closeOnTerminate(&form);
#endif
    form.show();
    const int rc = app.exec();
    Prompt::setHandler(nullptr);
    return rc;
}
