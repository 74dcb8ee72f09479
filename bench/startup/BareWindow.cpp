// The yardstick of bench/startup: the plainest Qt Widgets window, started like the application.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(510, 480);
    window.setWindowTitle(QStringLiteral("bare"));
    window.show();
    return app.exec();
}
