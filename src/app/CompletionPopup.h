#pragma once

#include "CompletionWords.h"

#include <QListWidget>
#include <QPointer>
#include <QWidget>

class EditorTab;
class TTvBsNoneResize;
class TTvFormSR;

// The completion popup: a borderless list of the matching words under the caret, resizable by
// its edges, its place and size kept between uses and runs. It only shows and reports; the
// window decides what the keys do to the editor.
class TfrmCodeComplete : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmCodeComplete(QWidget *parent = nullptr);
    ~TfrmCodeComplete() override;

    // The editor it completes for.
    QPointer<EditorTab> tactAdv;

    TTvBsNoneResize *TvBsNoneResize1 = nullptr;
    QListWidget *CodeList = nullptr;

    // Fills the list, the first entry selected. Long entries (a macro call of a megabyte) are
    // shown cut short; the entry itself stays whole.
    void fill(const QList<Completion::Entry> &entries);
    const QList<Completion::Entry> &entries() const { return m_entries; }
    // The entry of the selected row, or null when none is.
    const Completion::Entry *selectedEntry() const;

    // Shows the popup with its top-left corner at a point of the screen, its size as kept.
    void showAt(const QPoint &topLeft);
    // Hides it, keeping its place and size.
    void closePopup();
    void setListFontSize(int pointSize);

Q_SIGNALS:
    // A character typed into the list (to go into the editor), Backspace, Enter or a double
    // click on an entry, Escape in the list.
    void characterTyped(const QString &text);
    void backspacePressed();
    void entryChosen();
    void escapePressed();
    // The popup went away without a choice: a click elsewhere, another window activated.
    void deactivated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QList<Completion::Entry> m_entries;
    TTvFormSR *TvFormSR1 = nullptr;
    QPoint m_anchor;
    bool m_closing = false;
};
