/*
 * Runs a nested event loop that a one-shot timer ends.
 */
#include "Wait.h"

#include <QEventLoop>
#include <QTimer>

void WaitWithMessages(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
