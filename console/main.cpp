#include "console/TForm1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    rostavel::console::TForm1 form;
    rostavel::console::Form1 = &form;
    form.show();
    return app.exec();
}
