#pragma once

#include <QByteArray>
#include <QStringList>

// A PDF made on the spot: one entry per page, its lines written top to bottom in a plain font.
QByteArray MakePdf(const QList<QStringList> &pages);
// `count` pages saying only their number, with `lines` put on page `at` (from 1).
QByteArray MakeLongPdf(int count, int at, const QStringList &lines);
