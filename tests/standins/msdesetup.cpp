// Stand-in for the SQL Express setup program on the installation media
// (copied there as "SQLEXPR_x64_ENU.exe" or "SQLEXPR32_x86_ENU.exe"):
// appends its command line to "setup.record" beside itself and exits with
// "exit N" of "setup.script" beside itself (0 without one).
#include "msde_standin.h"

int main() {
    const std::string folder = msde_standin::OwnFolder();
    msde_standin::AppendLine(folder + "setup.record", ::GetCommandLineA());
    const auto script = msde_standin::ReadScript(folder + "setup.script");
    return static_cast<int>(msde_standin::Number(script, "exit", 0));
}
