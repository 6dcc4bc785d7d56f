// The system's netsh.exe replaced by the stand-in (tests/standins/netshstub.cpp)
// for the object's lifetime, with a native DLL override so that Wine starts
// the file rather than its builtin. The stand-in records the command line of
// every run and exits with the code the test chooses.
//
//   kdrtest::NetshStandin netsh(FreshTestDir() + "\\netsh.txt");
//   ASSERT_TRUE(netsh.installed()) << netsh.error();
//   netsh.setExit(1);
//   ... run the firewall action ...
//   EXPECT_THAT(netsh.takeRuns(), ElementsAre("advfirewall firewall delete rule ..."));
//
// A run that died half-way and left the system's netsh aside is repaired
// first; the destructor puts the system's file back and removes the override.
#pragma once

#include <string>
#include <vector>

namespace kdrtest {

class NetshStandin {
public:
    // The program part of every command line the product starts netsh with.
    static constexpr const char kCommand[] = "\"C:\\windows\\system32\\netsh.exe\" ";

    explicit NetshStandin(std::string recordPath);
    ~NetshStandin();
    NetshStandin(const NetshStandin&) = delete;
    NetshStandin& operator=(const NetshStandin&) = delete;

    bool installed() const { return error_.empty(); }
    const std::string& error() const { return error_; }  // what failed while placing the stand-in

    // Exit code of every later run (0 until set).
    void setExit(unsigned code);
    // Without the file (false) netsh cannot be started at all; true places
    // the stand-in again.
    void setPresent(bool present);

    // The arguments of every run since the last takeRuns (or since the
    // start), without the program part, which must be the system's netsh.
    std::vector<std::string> runs() const;
    // The same, and the record starts over.
    std::vector<std::string> takeRuns();

private:
    std::string record_;
    std::string error_;
    bool movedAside_ = false;
};

}  // namespace kdrtest
