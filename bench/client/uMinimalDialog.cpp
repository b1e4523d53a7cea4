// The yardstick of the client's start and idle figures: a minimal Qt Widgets program that shows a
// small dialog (a label, an edit and a button) and waits.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("minimal"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("用户名"), &dialog));
    layout->addWidget(new QLineEdit(&dialog));
    layout->addWidget(new QPushButton(QStringLiteral("登录"), &dialog));
    dialog.setFixedSize(321, 181);
    dialog.show();
    return app.exec();
}
