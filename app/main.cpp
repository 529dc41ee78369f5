#include <QApplication>

#include "app/UpdaterApp.h"

// The one application object, built before the toolkit starts.
CUpdaterApp theApp;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    PrepareApplication();
    theApp.StartInstance();  // always false: the program ends with its window
    return 0;
}
