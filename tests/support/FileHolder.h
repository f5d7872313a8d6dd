#pragma once

#include <QProcess>
#include <QString>

namespace rostavel::test {

// Another process that holds a file open until it is closed or goes out of
// scope: for writing (Writing, opened ">>" so nothing is changed) or for
// reading. ok() is false when it could not open the file.
class FileHolder {
public:
    enum Mode { Writing, Reading };
    FileHolder(const QString& path, Mode mode);
    ~FileHolder() { close(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool ok() const { return m_ok; }
    void close();

private:
    QProcess m_proc;
    bool m_ok = false;
};

} // namespace rostavel::test
