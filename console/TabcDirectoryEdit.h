#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QString>

class QToolButton;

namespace rostavel::console {

// A read-only folder box with a "..." button at its right end, as wide as a
// vertical scroll bar. Its text can be selected and copied but not typed
// over, deleted, cut or pasted into. A left click released on the button,
// or Enter while the box has the keyboard focus, opens the modal folder
// chooser (console/Dialogs.h); on OK the box takes the chosen folder's full
// path, and Cancel leaves it as it was.
//
// The folder is kept as file-system bytes, exactly as they were set: the
// text shown is their decoding, and path() gives back the same bytes even
// where the decoding could not represent them, so a folder read from a
// settings file is written back unchanged.
//
// Change() is emitted once each time the folder takes a new value, whether
// the chooser or the program sets it; the comparison is exact (byte for
// byte, letter case included), and setting the folder the box already holds
// emits nothing.
class TabcDirectoryEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TabcDirectoryEdit(QWidget* parent = nullptr);

    QByteArray path() const { return m_path; }
    void setPath(const QByteArray& path);

    // The folder as text; set as its file-system encoding.
    QString folder() const { return text(); }
    void setFolder(const QString& folder);

    // Opens the folder chooser, as the button and Enter do.
    void browse();

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButton();

    QToolButton* m_button;
    QByteArray m_path;
    // The folder confirmed last in the chooser; empty until the first
    // confirmation, when the chooser opens at the process's current folder.
    // The program has one window, so this is the last one of the run.
    QString m_lastConfirmed;
};

} // namespace rostavel::console
