#include "PortLoan.h"

#include "PortYield.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>

PortLoan::PortLoan() = default;

PortLoan::~PortLoan() { giveBack(); }

bool PortLoan::borrow(const QString &lockFile, const QString &job, QString *why)
{
    giveBack();
    why->clear();
    auto link = std::make_unique<QLocalSocket>();
    link->connectToServer(PortYield::socketPathFor(lockFile));
    if (!link->waitForConnected(500))
        return false;
    link->write(PortYield::yield(QCoreApplication::applicationPid(), job));
    link->waitForBytesWritten(500);
    // Waits with a deadline whatever the holder does: silent, slow, or talking nonsense.
    const QDeadlineTimer deadline(PortYield::AnswerTimeoutMs);
    PortYield::LineReader reader;
    while (!deadline.hasExpired()) {
        if (link->bytesAvailable() == 0 && !link->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (link->state() != QLocalSocket::ConnectedState) {
                *why = QStringLiteral("hung up instead of giving it up");
                return false;
            }
            continue;
        }
        const QList<QByteArray> lines = reader.feed(link->readAll());
        if (reader.overflow()) {
            *why = QStringLiteral("answered something that is not a Torvane reply");
            return false;
        }
        if (lines.isEmpty())
            continue;
        const PortYield::Message m = PortYield::parse(lines.first());
        if (m.kind == PortYield::Kind::Yielded) {
            m_link = std::move(link);
            return true;
        }
        *why = m.kind == PortYield::Kind::Refused ? QStringLiteral("refused to give it up (%1)").arg(m.text)
                                                  : QStringLiteral("answered something that is not a Torvane reply");
        return false;
    }
    *why = QStringLiteral("did not give it up within %1 s").arg(PortYield::AnswerTimeoutMs / 1000);
    return false;
}

void PortLoan::giveBack()
{
    if (!m_link)
        return;
    m_link->write(PortYield::done());
    m_link->waitForBytesWritten(200);
    m_link->disconnectFromServer();
    m_link.reset();
}
