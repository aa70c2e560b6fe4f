#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A scripted bootloader on a pseudo-terminal: the client opens slaveName() as its serial port,
// and the script runs in its own thread on the master side, with exact timing.
class PtyPeer
{
public:
    PtyPeer();
    ~PtyPeer();
    QString slaveName() const { return m_slave; }

    // Runs the script in a thread; it gets this peer to read and write with.
    void run(std::function<void(PtyPeer &)> script);
    void join();
    // Asks the script to end (stopping() turns true) and waits for it.
    void stop();

    // Reads one byte within ms; -1 when none came.
    int readByte(int ms);
    // Reads until `count` bytes came or ms passed.
    QByteArray read(int count, int ms);
    void write(const QByteArray &bytes);
    // Closes the master side: the port vanishes under the client.
    void hangUp();
    bool stopping() const { return m_stop; }

    // Everything the client sent, in order.
    QByteArray received() const;

private:
    int m_master = -1;
    QString m_slave;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
};
