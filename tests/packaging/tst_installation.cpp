// SPDX-License-Identifier: MIT
// What `cmake --install` puts on a machine, checked the way a desktop, a
// software centre and a user would meet it: the menu entry and the metadata
// pass their validators and point at files that are there, the icons show
// the window icon's picture, the manual pages render without a warning, and
// the program starts from the menu entry's Exec line as the window the entry
// claims. Every file has the mode it should have, and the user unit its
// sandbox.

#include "packaging/velmora.xpm"
#include "tests/support/PrivateNetwork.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <sys/stat.h>

namespace {

constexpr int kToolTimeoutMs = 60000;

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs a command to its end; a tool that is missing or hangs fails the test
// with its name.
ToolRun RunTool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    ToolRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        run.errors = program.toUtf8() + " did not start (is it installed? make deps installs it)";
        return run;
    }
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.errors = program.toUtf8() + " did not finish";
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

// The keys of the [Desktop Entry] group of a desktop file.
QMap<QString, QString> DesktopEntry(const QString& path) {
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.contains('='))
            keys.insert(line.section('=', 0, 0).trimmed(), line.section('=', 1).trimmed());
    }
    return keys;
}

// The arguments of an Exec line as a launcher splits them: at blanks outside
// double quotes; inside them, a backslash takes the next character as it is.
// (No field codes: the clock's entries have none.)
QStringList ExecArguments(const QString& exec) {
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool started = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (c == ' ' && !quoted) {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments << current;
    return arguments;
}

struct Metainfo {
    QString launchable;
    QString newestRelease;
};

// The desktop entry the metadata launches and the first (newest) release.
Metainfo ReadMetainfo(const QString& path) {
    Metainfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"launchable" && xml.attributes().value("type") == u"desktop-id")
            info.launchable = xml.readElementText();
        else if (xml.name() == u"release" && info.newestRelease.isEmpty())
            info.newestRelease = xml.attributes().value("version").toString();
    }
    return info;
}

// The window icon as the clock shows it, on white like a panel would.
QImage OnWhite(const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

// Each file under the directory with when it last changed.
QStringList FilesWithTimes(const QString& directory) {
    QStringList files;
    QDirIterator entries(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        files << entries.filePath() + " " +
                     QString::number(entries.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

} // namespace

class InstallationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installsEveryFile_data();
    void installsEveryFile();
    void desktopEntryIsValidAndComplete();
    void metadataIsValidAndCurrent();
    void debianChangelogIsThisVersion();
    void loginExamplesAreValid();
    void installedModesAreFixed();
    void userUnitIsSandboxed_data();
    void userUnitIsSandboxed();
    void userUnitRatesSafeEnough();
    void userUnitGivesUpOnAPersistentFailure();
    void iconsAreTheWindowIcon();
    void manualPagesRenderCleanly_data();
    void manualPagesRenderCleanly();
    void startsFromItsEntryInTheHomeDirectory_data();
    void startsFromItsEntryInTheHomeDirectory();

private:
    QString Installed(const QString& relative) const { return prefix_.filePath(relative); }

    QTemporaryDir prefix_;
};

void InstallationTest::initTestCase() {
    // The last test starts the clock in its default mode, which broadcasts.
    REQUIRE_PRIVATE_NETWORK();
    QVERIFY(prefix_.isValid());
    // What the build made of the packaging files, which an install must leave
    // as they are: the next install, or the package, reads them.
    const QString packaging = QString(VELMORA_BUILD_DIR) + "/packaging";
    const QStringList before = FilesWithTimes(packaging);
    // With a umask that leaves files group-writable, as on many desktops:
    // the modes must not depend on it.
    const mode_t umaskBefore = umask(0002);
    const ToolRun install =
        RunTool(CMAKE_COMMAND, {"--install", VELMORA_BUILD_DIR, "--prefix", prefix_.path()});
    umask(umaskBefore);
    QVERIFY2(install.exitCode == 0, install.errors.constData());
    QCOMPARE(FilesWithTimes(packaging), before);
}

void InstallationTest::installsEveryFile_data() {
    QTest::addColumn<QString>("path");
    for (const char* path : {
             "bin/velmora",
             "bin/zlvbus-monitor",
             "share/applications/velmora.desktop",
             "share/metainfo/example.velmora.Velmora.metainfo.xml",
             "share/icons/hicolor/32x32/apps/velmora.png",
             "share/icons/hicolor/48x48/apps/velmora.png",
             "share/icons/hicolor/scalable/apps/velmora.svg",
             "share/man/man1/velmora.1.gz",
             "share/man/man1/zlvbus-monitor.1.gz",
             "share/doc/velmora/changelog.gz",
             "share/doc/velmora/copyright",
             "share/doc/velmora/examples/Quelt.ini",
             "share/doc/velmora/examples/neu.ini",
             "share/doc/velmora/examples/alt.ini",
             "lib/systemd/user/velmora.service",
             "share/doc/velmora/examples/velmora-autostart.desktop",
             "share/doc/velmora/docs/screenshot.png",
             "share/doc/velmora/docs/user-guide.md",
             "share/doc/velmora/docs/performance.md",
             "share/doc/velmora/docs/fault-campaign.md",
             "share/doc/velmora/docs/internals.md",
         })
        QTest::newRow(path) << QString(path);
}

void InstallationTest::installsEveryFile() {
    QFETCH(QString, path);
    const QFileInfo file(Installed(path));
    QVERIFY2(file.isFile() && file.size() > 0, qPrintable(file.filePath()));
    if (path.startsWith("bin/"))
        QVERIFY(file.isExecutable());
}

void InstallationTest::desktopEntryIsValidAndComplete() {
    const QString path = Installed("share/applications/velmora.desktop");
    const ToolRun validate = RunTool("desktop-file-validate", {path});
    QVERIFY2(validate.exitCode == 0 && validate.output.isEmpty(),
             (validate.output + validate.errors).constData());

    const QMap<QString, QString> entry = DesktopEntry(path);
    for (const char* key : {"Name", "Comment", "Exec", "Icon", "Categories"})
        QVERIFY2(!entry.value(key).isEmpty(), key);
    // The class part of the window's WM_CLASS, which startsFromTheMenuEntry
    // reads off the running window.
    QCOMPARE(entry.value("StartupWMClass"), QString("Velmora"));
    // The Exec line changes into the home directory first; TryExec names the
    // program, without which a menu leaves the entry out.
    QCOMPARE(QStandardPaths::findExecutable(entry.value("TryExec"), {Installed("bin")}),
             Installed("bin/velmora"));
    const QString icon = entry.value("Icon");
    QVERIFY(QFileInfo::exists(Installed("share/icons/hicolor/32x32/apps/" + icon + ".png")));
    QVERIFY(QFileInfo::exists(Installed("share/icons/hicolor/scalable/apps/" + icon + ".svg")));
}

// The user unit and the autostart entry, as systemd and the desktop check
// them. The unit names the program where this install put it; its manual is
// looked up there too.
void InstallationTest::loginExamplesAreValid() {
    const ToolRun autostart =
        RunTool("desktop-file-validate",
                {Installed("share/doc/velmora/examples/velmora-autostart.desktop")});
    QVERIFY2(autostart.exitCode == 0 && autostart.output.isEmpty(),
             (autostart.output + autostart.errors).constData());

    const QString unit = Installed("lib/systemd/user/velmora.service");
    QFile file(unit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\nExecStart=" + Installed("bin/velmora").toUtf8() + "\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MANPATH", Installed("share/man"));
    const ToolRun verify = RunTool("systemd-analyze", {"verify", unit}, environment);
    QVERIFY2(verify.exitCode == 0 && verify.errors.isEmpty(),
             (verify.output + verify.errors).constData());
}

// Programs and directories 0755, everything else 0644, whatever the mode
// of the source file and the umask of the install.
void InstallationTest::installedModesAreFixed() {
    QStringList wrong;
    int checked = 0;
    QDirIterator entries(prefix_.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat status {};
        QVERIFY(lstat(QFile::encodeName(path).constData(), &status) == 0);
        const QString relative = QDir(prefix_.path()).relativeFilePath(path);
        const bool program = S_ISDIR(status.st_mode) || relative.startsWith("bin/");
        const mode_t expected = program ? 0755 : 0644;
        const mode_t mode = status.st_mode & 07777;
        ++checked;
        if (mode != expected || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)))
            wrong << QString("%1 %2 (wanted %3)")
                         .arg(relative)
                         .arg(mode, 4, 8, QChar('0'))
                         .arg(expected, 4, 8, QChar('0'));
    }
    QVERIFY(checked > 20);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

// The lines that make the clock's sandbox, each of which a user manager can
// put in place (some only in the user namespace that PrivateUsers makes).
void InstallationTest::userUnitIsSandboxed_data() {
    QTest::addColumn<QString>("line");
    for (const char* line : {
             "PrivateUsers=yes",
             "NoNewPrivileges=yes",
             "CapabilityBoundingSet=",
             "ProtectSystem=strict",
             "ProtectHome=read-only",
             "PrivateDevices=yes",
             "ProtectKernelTunables=yes",
             "ProtectKernelModules=yes",
             "ProtectKernelLogs=yes",
             "ProtectHostname=yes",
             "ProtectControlGroups=yes",
             "ProtectProc=invisible",
             "ProcSubset=pid",
             "PrivateIPC=yes",
             "KeyringMode=private",
             "LockPersonality=yes",
             "MemoryDenyWriteExecute=yes",
             "RestrictRealtime=yes",
             "RestrictSUIDSGID=yes",
             "RestrictNamespaces=yes",
             "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK",
             "SystemCallArchitectures=native",
             "SystemCallFilter=@system-service adjtimex clock_adjtime",
             "SystemCallErrorNumber=EPERM",
             "UMask=0077",
         })
        QTest::newRow(line) << QString(line);
}

void InstallationTest::userUnitIsSandboxed() {
    QFETCH(QString, line);
    QFile file(Installed("lib/systemd/user/velmora.service"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    QVERIFY(lines.contains("[Service]"));
    const qsizetype service = lines.indexOf("[Service]");
    const qsizetype install = lines.indexOf("[Install]");
    QVERIFY2(lines.mid(service, install - service).contains(line), qPrintable(line));
    // Once, so that no later line undoes it.
    const QString key = line.section('=', 0, 0) + "=";
    QCOMPARE(lines.filter(QRegularExpression("^" + QRegularExpression::escape(key))).size(), 1);
}

// systemd's own rating of the sandbox, as for a user unit: 5.0 or better
// ("OK" or "MEDIUM"; without the sandbox it was 9.8, "UNSAFE").
void InstallationTest::userUnitRatesSafeEnough() {
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        QSKIP("systemd-analyze is not installed");
    // The user manager's run-time directory, which the offline rating asks
    // for but does not use.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    const ToolRun rating = RunTool(
        "systemd-analyze",
        {"security", "--offline=true", "--user", Installed("lib/systemd/user/velmora.service")},
        environment);
    if (rating.exitCode != 0 && rating.errors.contains("--offline"))
        QSKIP("this systemd-analyze cannot rate a unit file offline");
    const QRegularExpressionMatch score =
        QRegularExpression("Overall exposure level for velmora.service: ([0-9.]+) ")
            .match(QString::fromUtf8(rating.output));
    QVERIFY2(score.hasMatch(), (rating.output + rating.errors).constData());
    QVERIFY2(score.captured(1).toDouble() <= 5.0, qPrintable(score.captured(0)));
}

// A failure that lasts (the program removed, no display) must end in
// "failed": the start limit is reached before its interval ends at the
// restart pace, and the exit status of a start that cannot work restarts
// nothing.
void InstallationTest::userUnitGivesUpOnAPersistentFailure() {
    QFile file(Installed("lib/systemd/user/velmora.service"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    const qsizetype service = lines.indexOf("[Service]");
    QVERIFY(service > 0);
    const auto value = [&](const QString& key, qsizetype from, qsizetype to) {
        const QStringList found =
            lines.mid(from, to - from).filter(QRegularExpression("^" + key + "="));
        return found.size() == 1 ? found.first().section('=', 1) : QString();
    };
    const int interval = value("StartLimitIntervalSec", 0, service).toInt();
    const int burst = value("StartLimitBurst", 0, service).toInt();
    const int pause = value("RestartSec", service, lines.size()).toInt();
    QVERIFY2(interval > 0 && burst > 0 && pause > 0,
             "StartLimitIntervalSec, StartLimitBurst, RestartSec");
    QVERIFY2(burst * pause < interval,
             qPrintable(
                 QString("%1 starts %2 s apart within %3 s").arg(burst).arg(pause).arg(interval)));
    QCOMPARE(value("Restart", service, lines.size()), QString("on-failure"));
    QCOMPARE(value("RestartPreventExitStatus", service, lines.size()), QString("2"));
}

void InstallationTest::metadataIsValidAndCurrent() {
    const QString path = Installed("share/metainfo/example.velmora.Velmora.metainfo.xml");
    // One finding needs a fact the project does not have, a homepage; newer
    // validators warn of it. That warning alone is let pass, with no flag
    // that would lower it: any other warning or error fails.
    const ToolRun validate = RunTool("appstreamcli", {"validate", "--no-net", path});
    QStringList findings;
    for (const QByteArray& line : validate.output.split('\n')) {
        if (line.startsWith("W:") || line.startsWith("E:"))
            findings << QString::fromUtf8(line);
    }
    const bool onlyTheHomepage =
        !findings.isEmpty() && findings.filter(": url-homepage-missing").size() == findings.size();
    QVERIFY2(validate.exitCode == 0 || onlyTheHomepage,
             (validate.output + validate.errors).constData());

    const Metainfo info = ReadMetainfo(path);
    QVERIFY(QFileInfo::exists(Installed("share/applications/" + info.launchable)));
    // A release names its version in three places: the build, the metadata
    // and the changelog.
    QCOMPARE(info.newestRelease, QString(VELMORA_VERSION));
    const ToolRun changelog = RunTool("gzip", {"-dc", Installed("share/doc/velmora/changelog.gz")});
    QCOMPARE(changelog.output.left(changelog.output.indexOf('\n')),
             QByteArray("velmora (" VELMORA_VERSION ") stable; urgency=medium"));
}

// The Debian changelog names the version the build has, with a Debian
// revision after it: a version bump must reach the package.
void InstallationTest::debianChangelogIsThisVersion() {
    QFile changelog(QString(VELMORA_SOURCE_DIR) + "/debian/changelog");
    QVERIFY(changelog.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray first = changelog.readLine();
    QVERIFY2(QRegularExpression("^velmora \\(" + QRegularExpression::escape(VELMORA_VERSION) +
                                "-[0-9][0-9a-z.+~]*\\) [a-z-]+; urgency=[a-z]+\n$")
                 .match(QString::fromUtf8(first))
                 .hasMatch(),
             first.constData());
}

void InstallationTest::iconsAreTheWindowIcon() {
    const QImage windowIcon = QImage(velmora_xpm).convertToFormat(QImage::Format_ARGB32);
    const QImage small(Installed("share/icons/hicolor/32x32/apps/velmora.png"));
    QCOMPARE(small.convertToFormat(QImage::Format_ARGB32), windowIcon);

    for (int size : {48, 64, 128, 256}) {
        const QString name = QString("share/icons/hicolor/%1x%1/apps/velmora.png").arg(size);
        const QImage icon(Installed(name));
        QCOMPARE(icon.size(), QSize(size, size));
        // Drawn from the same picture: the corners stay transparent and the
        // middle, where the hands meet, is black, as in the window icon.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(OnWhite(icon).pixel(size / 2, size / 2), OnWhite(windowIcon).pixel(16, 16));
    }
}

void InstallationTest::manualPagesRenderCleanly_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("sections");
    QTest::newRow("velmora") << "velmora.1.gz" << QStringList{"SYNOPSIS", "CONFIGURATION", "MODES",
                                                              "NETWORK",  "STATUS LINE",   "FILES"};
    QTest::newRow("zlvbus-monitor")
        << "zlvbus-monitor.1.gz" << QStringList{"SYNOPSIS", "OPTIONS", "EXIT STATUS"};
}

void InstallationTest::manualPagesRenderCleanly() {
    QFETCH(QString, page);
    QFETCH(QStringList, sections);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MANWIDTH", "80");
    const ToolRun man =
        RunTool("man", {"--warnings", "-E", "UTF-8", "-l", Installed("share/man/man1/" + page)},
                environment);
    QVERIFY2(man.exitCode == 0 && man.errors.isEmpty(), man.errors.constData());
    const QString text = QString::fromUtf8(man.output);
    for (const QString& section : sections)
        QVERIFY2(text.contains(
                     QRegularExpression("^" + section + "$", QRegularExpression::MultilineOption)),
                 qPrintable(section));
}

// The menu entry and the autostart entry, started as a launcher starts them,
// from wherever the launcher runs: the clock runs in the home directory, where
// it reads ~/Quelt.ini, and its window is the one the menu entry claims.
void InstallationTest::startsFromItsEntryInTheHomeDirectory_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("menu entry") << "share/applications/velmora.desktop";
    QTest::newRow("autostart entry") << "share/doc/velmora/examples/velmora-autostart.desktop";
}

void InstallationTest::startsFromItsEntryInTheHomeDirectory() {
    QFETCH(QString, entry);
    // A screen of its own; Xvfb names the display it took on its output.
    QProcess screen;
    screen.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    QVERIFY2(screen.waitForStarted(), "Xvfb did not start (make deps installs it)");
    QElapsedTimer waited;
    waited.start();
    while (!screen.canReadLine() && waited.elapsed() < 10000)
        screen.waitForReadyRead(100);
    const QString display = ":" + QString::fromLatin1(screen.readLine()).trimmed();
    QVERIFY2(display.size() > 1, "Xvfb named no display");

    // As a launcher would: the Exec line, its program found in PATH, started
    // in a directory that is not the home directory, with the clock's log on.
    const QMap<QString, QString> menu =
        DesktopEntry(Installed("share/applications/velmora.desktop"));
    const QStringList exec = ExecArguments(DesktopEntry(Installed(entry)).value("Exec"));
    QVERIFY(!exec.isEmpty());
    QTemporaryDir home;
    QVERIFY(QFile(home.filePath("Quelt.ini")).open(QIODevice::WriteOnly));
    QTemporaryDir elsewhere;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString path = Installed("bin") + ":" + environment.value("PATH");
    environment.insert("PATH", path);
    environment.insert("HOME", home.path());
    environment.insert("DISPLAY", display);
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_LOGGING_RULES");
    QProcess clock;
    clock.setProcessEnvironment(environment);
    clock.setWorkingDirectory(elsewhere.path());
    clock.start(QStandardPaths::findExecutable(exec.first(), path.split(':')), exec.mid(1));
    QVERIFY(clock.waitForStarted());

    const QStringList query{"-display", display,   "-name",       "Echtzeituhr",
                            "WM_CLASS", "WM_NAME", "_NET_WM_ICON"};
    ToolRun window;
    waited.restart();
    do {
        QTest::qWait(100);
        window = RunTool("xprop", query);
    } while (window.exitCode != 0 && waited.elapsed() < 15000 &&
             clock.state() == QProcess::Running);
    clock.terminate();
    clock.waitForFinished();
    screen.terminate();
    screen.waitForFinished();

    const QByteArray log = clock.readAllStandardError();
    QVERIFY2(log.contains("velmora.config: configuration read from " +
                          QFileInfo(home.filePath("Quelt.ini")).absoluteFilePath().toUtf8() + "\n"),
             log.constData());
    QVERIFY2(window.exitCode == 0, window.errors.constData());
    const QString properties = QString::fromUtf8(window.output);
    QVERIFY2(
        properties.contains(
            QString("WM_CLASS(STRING) = \"velmora\", \"%1\"").arg(menu.value("StartupWMClass"))),
        qPrintable(properties));
    QVERIFY(properties.contains("WM_NAME(STRING) = \"Echtzeituhr\""));
    QVERIFY(properties.contains("Icon (32 x 32)"));
}

QTEST_MAIN(InstallationTest)
#include "tst_installation.moc"
