// Renders every registered screen and toolkit surface with fixture data to PNG files, one file per
// shot, in the folder given as the first argument (the test suite passes <build>/screenshots).
// An optional second argument keeps only the shots whose name contains it. A shot that returns no
// widget, throws, or whose picture is empty or cannot be saved fails the program.
//
// Adding shots: put a file named <Something>Shots.cpp in this folder (it is picked up by a glob;
// no list to edit) and define each shot with
//     QM_SHOT("screen/state") { auto* w = new MyScreen(); ...; return w; }
// using the ShotContext `ctx` for a virtual clock, a host window and widgets to destroy afterwards.
// Libraries the file needs are named on a line of its own in that file:
//     // shot-libs: qm_login qm_main
// Re-run cmake after adding a file. Then open the PNGs and compare them with what the screen should show.

#include "Shots.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTest>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <exception>

std::vector<ShotEntry>& shotRegistry()
{
    static std::vector<ShotEntry> shots;
    return shots;
}

bool registerShot(const char* name, ShotFunction make)
{
    shotRegistry().push_back(ShotEntry{QString::fromUtf8(name), std::move(make)});
    return true;
}

QWidget* ShotContext::hostWindow(QSize size)
{
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_StyledBackground);
    window->setStyleSheet(QStringLiteral("background: white;"));
    window->setWindowTitle(QStringLiteral("主面板"));
    window->resize(size);
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, 2000); // pop-ups need a key window
    windows.setMainWindow(window);
    keep(window);
    return window;
}

void ShotContext::keep(QWidget* widget)
{
    if (std::find(kept_.begin(), kept_.end(), widget) == kept_.end())
        kept_.push_back(widget);
}

ShotContext::~ShotContext()
{
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        delete *it;
}

namespace {
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: " << argv[0] << " <output folder> [name filter]\n";
        return 2;
    }
    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    auto shots = shotRegistry();
    std::sort(shots.begin(), shots.end(), [](const ShotEntry& a, const ShotEntry& b) { return a.name < b.name; });

    int failures = 0;
    int rendered = 0;
    for (const ShotEntry& shot : shots) {
        if (!filter.isEmpty() && !shot.name.contains(filter))
            continue;
        QString problem;
        {
            ShotContext ctx;
            QWidget* widget = nullptr;
            try {
                widget = shot.make(ctx);
            } catch (const std::exception& e) {
                problem = QStringLiteral("threw: %1").arg(QString::fromUtf8(e.what()));
            }
            if (!widget && problem.isEmpty())
                problem = QStringLiteral("made no widget");
            if (widget) {
                if (widget->isWindow() && !widget->isVisible())
                    widget->show();
                settle();
                const QPixmap picture = widget->grab();
                const QString file = outDir.filePath(shot.name + QStringLiteral(".png"));
                QDir().mkpath(QFileInfo(file).absolutePath());
                if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
                    problem = QStringLiteral("rendered an empty picture");
                else if (!picture.save(file, "PNG"))
                    problem = QStringLiteral("could not be saved to %1").arg(file);
                else
                    out << file << " " << picture.width() << "x" << picture.height() << "\n";
                if (!widget->parent())
                    ctx.keep(widget);
            }
        }
        settle();
        if (!problem.isEmpty()) {
            err << "FAILED " << shot.name << ": " << problem << "\n";
            ++failures;
        } else {
            ++rendered;
        }
    }
    out << rendered << " shots rendered, " << failures << " failed\n";
    if (rendered == 0 && failures == 0) {
        err << "no shot matched\n";
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
