/*
 * Turns the Prompt seam's requests into Qt dialogs over the parent window, each of which blocks
 * until the user answers. message maps the icon and button flags onto a QMessageBox, renames
 * buttons and maps the answer back to Prompt values; input builds a small dialog of a bold
 * instruction, a line edit and an optional footer; file picks one of three QFileDialog helpers by
 * mode.
 */
#include "DialogPrompts.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

int DialogPrompts::message(const Prompt::Message &m)
{
    // A stack dialog run with exec, so it is gone when the method returns.
    QMessageBox box(m_parent);
    box.setWindowTitle(m.caption);
    // Messages quote file names and paths, which are never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(m.text);
    switch (m.icon) {
    case Prompt::Information: box.setIcon(QMessageBox::Information); break;
    case Prompt::Warning: box.setIcon(QMessageBox::Warning); break;
    case Prompt::Error: box.setIcon(QMessageBox::Critical); break;
    case Prompt::Question: box.setIcon(QMessageBox::Question); break;
    case Prompt::NoIcon: break;
    }
    QMessageBox::StandardButtons buttons;
    if (m.buttons & Prompt::Ok) buttons |= QMessageBox::Ok;
    if (m.buttons & Prompt::Yes) buttons |= QMessageBox::Yes;
    if (m.buttons & Prompt::No) buttons |= QMessageBox::No;
    if (m.buttons & Prompt::Cancel) buttons |= QMessageBox::Cancel;
    box.setStandardButtons(buttons);
    // A label for a button the box does not show finds no button and is dropped; any label for a
    // button other than Yes, No or Cancel goes to Ok.
    for (const auto &[button, label] : m.labels) {
        const QMessageBox::StandardButton b = button == Prompt::Yes  ? QMessageBox::Yes
                                              : button == Prompt::No ? QMessageBox::No
                                              : button == Prompt::Cancel ? QMessageBox::Cancel
                                                                         : QMessageBox::Ok;
        if (QAbstractButton *shown = box.button(b))
            shown->setText(label);
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return Prompt::Yes;
    case QMessageBox::No: return Prompt::No;
    case QMessageBox::Cancel: return Prompt::Cancel;
    // Every other answer becomes Ok when Ok was offered and Cancel otherwise, so the caller only
    // gets back one of the four Prompt values.
    default: return (m.buttons & Prompt::Ok) ? int(Prompt::Ok) : int(Prompt::Cancel);
    }
}

bool DialogPrompts::input(const Prompt::Input &in, QString *text)
{
    QDialog dlg(m_parent);
    dlg.setWindowTitle(in.caption);
    auto *layout = new QVBoxLayout(&dlg);
    auto *instruction = new QLabel(in.instruction, &dlg);
    instruction->setTextFormat(Qt::PlainText);
    QFont f = instruction->font();
    f.setBold(true);
    instruction->setFont(f);
    layout->addWidget(instruction);
    // The edit starts with the caller's text, for the user to change.
    auto *edit = new QLineEdit(in.text, &dlg);
    layout->addWidget(edit);
    if (!in.footer.isEmpty()) {
        auto *footer = new QLabel(in.footer, &dlg);
        footer->setTextFormat(Qt::PlainText);
        layout->addWidget(footer);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    // On cancel the caller's string is left as it was; on Ok it must point to a string.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    *text = edit->text();
    return true;
}

QString DialogPrompts::file(const Prompt::FileRequest &req)
{
    switch (req.mode) {
    case Prompt::FileMode::Folder:
        // Each helper returns an empty string when the user cancels.
        return QFileDialog::getExistingDirectory(m_parent, req.caption, req.startFolder);
    case Prompt::FileMode::OpenFile:
        return QFileDialog::getOpenFileName(m_parent, req.caption, req.startFolder, req.filter);
    case Prompt::FileMode::SaveFile:
        return QFileDialog::getSaveFileName(m_parent, req.caption, req.startFolder, req.filter);
    }
    // Reached only for a mode outside the three cases, and answered like a cancel.
    return QString();
}
