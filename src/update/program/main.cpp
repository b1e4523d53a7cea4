// Update: started by the client with UPDATE and four paths when the service announces a newer
// version; installs it and starts the client again.
#include "platform/uQtTranslations.h"
#include "update/uUpdateMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LoadQtTranslations(app);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst(); // the program itself
    return UpdaterMain(arguments);
}
