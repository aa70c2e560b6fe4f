#pragma once

#include "PortHandOver.h"

#include <QString>

#include <memory>

class QLocalSocket;

// A port borrowed from the serial monitor that holds it (PortYield.h): the monitor has let go
// while the loan lasts and takes the port back when it is given back (or when this program
// dies). Used by the hardware arbiter's jobs and by the terminal.
class PortLoan
{
public:
    PortLoan();
    ~PortLoan();
    PortLoan(const PortLoan &) = delete;
    PortLoan &operator=(const PortLoan &) = delete;

    // Asks the holder of the port whose lock file is `lockFile` to give it up for `job`; true
    // once it has. Otherwise *why says what went wrong; "" when nobody listens there (no
    // monitor holds the port). Waits at most PortYield::AnswerTimeoutMs for the answer.
    bool borrow(const QString &lockFile, const QString &job, QString *why);
    // Says DONE. With a hand-over the job's unused bytes go first and the device stays open
    // until the holder has the port again (PortYield.h); that wait never holds up the caller.
    void giveBack(PortHandOver handOver = PortHandOver());
    // Waits, at most `ms`, for the holders of this thread's hand-overs to take their ports back:
    // a program that ends right after its job calls it, so its exit does not close the device
    // before the monitor has opened it.
    static void settleHandOvers(int ms);
    bool active() const { return m_link != nullptr; }

private:
    std::unique_ptr<QLocalSocket> m_link;
};
