#include "console/TabcDirectoryEdit.h"

#include "console/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

namespace rostavel::console {

TabcDirectoryEdit::TabcDirectoryEdit(QWidget* parent)
    : QLineEdit(parent), m_button(new QToolButton(this)) {
    setReadOnly(true);
    m_button->setObjectName(QStringLiteral("button"));
    m_button->setText(QStringLiteral("..."));
    // The button is part of the box: Tab never stops on it.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setCursor(Qt::ArrowCursor);
    // QAbstractButton reacts to the left button only, and clicks only when
    // the press is released over the button.
    connect(m_button, &QToolButton::clicked, this, &TabcDirectoryEdit::browse);
    placeButton();
}

void TabcDirectoryEdit::setPath(const QByteArray& path) {
    if (path == m_path)
        return;
    m_path = path;
    QLineEdit::setText(QFile::decodeName(path));
    emit Change();
}

void TabcDirectoryEdit::setFolder(const QString& folder) {
    setPath(QFile::encodeName(folder));
}

void TabcDirectoryEdit::browse() {
    const QString start = m_lastConfirmed.isEmpty() ? QDir::currentPath() : m_lastConfirmed;
    const std::optional<QString> chosen = chooseFolder(this, start);
    if (!chosen)
        return;
    m_lastConfirmed = *chosen;
    setFolder(*chosen);
}

void TabcDirectoryEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        browse();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TabcDirectoryEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    placeButton();
}

void TabcDirectoryEdit::placeButton() {
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    m_button->setGeometry(rect().right() - frame - width + 1, frame, width, height() - 2 * frame);
    // Keeps the text from running under the button.
    setTextMargins(0, 0, width, 0);
}

} // namespace rostavel::console
