#include "platform/ui/WidgetSeams.h"
#include "platform/ui/WindowRegistry.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// Until the screens are built, the application opens one plain window that says so; the engine,
// store and backend client are libraries that the screens will use.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setApplicationVersion(QStringLiteral(QM_APP_VERSION));
    qm::installWidgetSeams();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmate"));
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral(
        "Quillmate %1\n\n"
        "The interview screens are not built yet: login, main window, live interview, "
        "history and export are still to come.\n"
        "Built so far: the backend client, the history store and the interview engine libraries.")
                                 .arg(QApplication::applicationVersion()),
                             &window);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    window.resize(750, 500);
    qm::WindowRegistry::shared().setMainWindow(&window);
    window.show();
    return app.exec();
}
