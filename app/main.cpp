#include "app/MainForm.h"
#include "platform/Application.h"

#include <QApplication>
#include <string>
#include <vector>

namespace {

constexpr const char* kTitel = "Velmora";

} // namespace

int main(int argc, char* argv[]) {
    // The arguments as given, before Qt takes out the options it knows.
    std::vector<std::string> arguments(argv, argv + argc);
    QApplication qtApplication(argc, argv);
    Application application(std::move(arguments));
    application.SetTitle(kTitel);

    TMainForm MainForm;
    application.SetMainWindow(&MainForm);
    application.Run();
    return 0;
}
