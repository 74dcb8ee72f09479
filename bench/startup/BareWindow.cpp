// The yardstick of bench/startup: a plain Qt Widgets window with one Chinese label and a line edit,
// started like the application, so that it too loads a Chinese font for its first frame.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("欢迎登录")));
    layout->addWidget(new QLineEdit());
    layout->addStretch();
    window.resize(510, 480);
    window.setWindowTitle(QStringLiteral("bare"));
    window.show();
    return app.exec();
}
