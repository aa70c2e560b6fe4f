#pragma once

// A build run to its end as its callers run it: started, then the caller's own event loop
// turns until the finished signal came.
#include "BuildDriver.h"
#include "BuildSession.h"

#include <QTest>

namespace BuildWait {

// Long enough for a loaded machine; the tools' own silence limit ends a hung step sooner.
inline constexpr int Limit = 600000;

inline BuildDriver::Result run(BuildDriver &driver, const QList<BuildCommand> &commands, const QString &binDir,
                               const QString &projectDir, bool warnAsError, const CompileCache *cache = nullptr)
{
    bool done = false;
    BuildDriver::Result result;
    const auto c = QObject::connect(&driver, &BuildDriver::finished, [&](const BuildDriver::Result &r) {
        result = r;
        done = true;
    });
    if (driver.start(commands, binDir, projectDir, warnAsError, cache) && !QTest::qWaitFor([&done] { return done; }, Limit))
        QTest::qFail("the build did not end", __FILE__, __LINE__);
    QObject::disconnect(c);
    return result;
}

// What a refused start says, as a failed report.
inline BuildReport build(BuildSession &session, const BuildOptions &options)
{
    bool done = false;
    BuildReport report;
    const auto c = QObject::connect(&session, &BuildSession::finished, [&](const BuildReport &r) {
        report = r;
        done = true;
    });
    QString refused;
    if (session.start(options, &refused)) {
        if (!QTest::qWaitFor([&done] { return done; }, Limit))
            QTest::qFail("the build did not end", __FILE__, __LINE__);
    } else {
        report.failed = true;
        report.error = refused;
    }
    QObject::disconnect(c);
    return report;
}

} // namespace BuildWait
