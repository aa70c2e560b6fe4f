#pragma once

#include <QFile>
#include <QString>

// Opens a file the monitor writes for the user ("Log...", "Save") for writing from its start.
// The name was picked in a dialog, possibly in a folder other users can write to: a symbolic
// link planted there would redirect the write to whatever it points at, and a FIFO would block
// the writing thread until a reader came. Only a regular file (or a new one) is opened, and the
// open itself never blocks. False with *error ("it is a symbolic link") otherwise.
namespace PlainFileWrite {
bool open(const QString &path, QFile *file, QString *error);
}
