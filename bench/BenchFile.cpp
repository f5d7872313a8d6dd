/*
 * Builds import files in memory, together with the keys of the rows the tables should already
 * hold, and measures what a run costs. A dataset carries both the lines and the stored keys, and
 * the two are made together so that a known share of lines meets an existing row. The plain file
 * follows from the line number alone, while the realistic one comes from a seeded generator. For
 * memory, reset the peak first, do the work, then read the peak. The listing measurement uses real
 * files in a folder, which it leaves in place.
 */
#include "bench/BenchFile.h"

#include "service/TRostavel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <array>
#include <fcntl.h>
#include <malloc.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace rostavel::bench {

QByteArray importLine(int i, int departments) {
    QByteArray line;
    line += 'E' + QByteArray::number(i).rightJustified(6, '0') + ',';
    line += 'B' + QByteArray::number(i) + ',';
    line += 'D' + QByteArray::number(i % departments).rightJustified(3, '0') + ',';
    line += (i % 2 ? QByteArray("N") : QByteArray::number(i % 10000)) + ',';
    line += "First" + QByteArray::number(i % 97) + ",Last" + QByteArray::number(i % 89) + ',';
    line += "custom one,custom two,";
    line += (i % 5 ? "1" : "0");
    return line;
}

// Each line ends in CR LF, the last one included, so splitting the file on the line end leaves an
// empty piece at its end.
QByteArray importFile(int lines, int departments) {
    QByteArray file;
    for (int i = 0; i < lines; ++i)
        file += importLine(i, departments) + "\r\n";
    return file;
}

// The stored keys must be spelled exactly as importLine spells them, or no line would meet its
// stored row. Five lines store E000000, E000002 and E000004.
Dataset plainDataset(int lines, int departments) {
    Dataset d{"plain", importFile(lines, departments), {}, {}};
    for (int i = 0; i < lines; i += 2)
        d.storedEmployees << 'E' + QByteArray::number(i).rightJustified(6, '0');
    return d;
}

namespace {

// Names as an HR system of a European company holds them; each fits its
// column (20 characters).
constexpr std::array kFirstNames = {"Zoë",    "Jürgen", "Søren",  "Anaïs", "José",   "François",
                                    "Łukasz", "Ágnes",  "Maria",  "Peter", "Ingrid", "Thomas",
                                    "Björn",  "Chloé",  "Dörte",  "Nuño",  "Anna",   "Jan",
                                    "Sofía",  "Marek",  "Émilie", "Ole",   "Gülay",  "Karl-Heinz"};
// No entry may hold a comma, since the import lines are written without quoting. Widths count
// characters, not bytes: "Ó Súilleabháin" is 14 characters but 17 bytes in UTF-8.
constexpr std::array kLastNames = {
    "Müller",  "Øvergaard", "Ødegård",  "Nørgaard",  "García", "Dvořák",   "Kowalczyk",
    "Smith",   "Ng",        "Schröder", "Lindqvist", "Peña",   "Janssen",  "Fernández",
    "Åberg",   "Weiß",      "O'Brien",  "Nowak",     "Rossi",  "Häkkinen", "Ó Súilleabháin",
    "Le Gall", "Šimek",     "Yılmaz"};
constexpr std::array kTitles = {"Lagerist",     "Développeuse", "Ingeniør",      "Buchhalterin",
                                "Técnico",      "Vendeur",      "Schichtleiter", "Kassiererin",
                                "Projektleder", "Operator"};
constexpr std::array kUnits = {"FIN", "OPS", "LOG", "HR", "IT", "SAL", "PRD", "QA"};

// The unit repeats every eight codes and the number keeps the code unique: 2 gives "LOG-0002" and
// 10 gives "LOG-0010".
QByteArray departmentCode(int k) {
    return QByteArray(kUnits[size_t(k) % kUnits.size()]) + '-' +
           QByteArray::number(k).rightJustified(4, '0');
}

} // namespace

Dataset realisticDataset(int lines, int departments) {
    Dataset d{"realistic", {}, {}, {}, "boolean"};
    // All choices draw from this one generator in sequence, so adding, removing or moving a draw
    // changes all the data after it.
    std::mt19937 random(20261216); // the same lines on every run
    // Gives 0 to n - 1; n must not be zero, so departments has to be at least 1.
    auto below = [&](unsigned n) { return unsigned(random() % n); };
    auto pick = [&](const auto& list) { return QByteArray(list[below(unsigned(list.size()))]); };
    for (int k = 0; k < departments; ++k)
        if (k % 5 < 3) // 60% stored
            d.storedDepartments << departmentCode(k);
    // Repeats are added here too, so an employee already repeated is a little more likely to be
    // drawn again.
    QByteArrayList written; // employee numbers in file order, for the repeats
    written.reserve(lines);
    int next = 1000000;
    d.file.reserve(qsizetype(lines) * 90);
    for (int i = 0; i < lines; ++i) {
        QByteArray emp;
        if (!written.isEmpty() && below(1000) < 5) { // 0.5%: an employee met earlier
            emp = written[below(unsigned(written.size()))];
        } else {
            // Steps of 1 to 3 keep new numbers unique. Only this branch adds to storedEmployees,
            // so a repeat never seeds the same employee twice.
            next += 1 + int(below(3)); // numbers ascending with gaps, as an export sorts them
            emp = QByteArray::number(next).rightJustified(7, '0');
            if (below(2) == 0)
                d.storedEmployees << emp;
        }
        written << emp;
        // An empty code stands for a line without a department.
        const QByteArray dept =
            below(100) < 3 ? QByteArray() : departmentCode(int(below(departments)));
        const QByteArray pin = below(100) < 15
                                   ? QByteArray("N")
                                   : QByteArray::number(below(10000)).rightJustified(4, '0');
        const QByteArray active = below(100) < 5 ? "0" : "1";
        d.file += emp + ',' + QByteArray::number(20000000 + i) + ',' + dept + ',' + pin + ',' +
                  pick(kFirstNames) + ',' + pick(kLastNames) + ',' + pick(kTitles) + ",CC-" +
                  QByteArray::number(4000 + below(900)) + ',' + active + "\r\n";
    }
    return d;
}

qint64 peakMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line looks like "VmHWM:   12345 kB". Cutting the six-character label and taking the
    // first word leaves 12345, which times 1024 gives 12641280 bytes. A missing line gives -1,
    // like a file that cannot be opened.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

void resetPeakMemory() {
    // Memory freed by earlier runs goes back to the system first, or a run
    // would reuse it unseen and its growth would read as none.
    malloc_trim(0);
    // Writing 5 to clear_refs resets VmHWM to the current resident size.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    // If the file cannot be opened the peak simply stays as it was, and a later reading covers the
    // earlier work as well.
    if (fd >= 0) {
        (void)!::write(fd, "5", 1);
        ::close(fd);
    }
}

double listingMs(const QString& folder, int n) {
    QDir().mkpath(folder);
    // Files already there are kept, so a second call with the same folder and n creates nothing. A
    // smaller n does not remove the surplus files.
    for (int i = 0; i < n; ++i) {
        QFile f(folder + QStringLiteral("/%1.old").arg(i, 12, 10, QLatin1Char('0')));
        if (!f.exists() && f.open(QIODevice::WriteOnly))
            f.write("x");
    }
    std::vector<double> runs;
    QByteArrayList names;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        ListFileDir(QFile::encodeName(folder), names);
        runs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The middle of the five sorted times is the one at index 2, so one slow run, such as a first
    // one with cold caches, does not move the result.
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace rostavel::bench
