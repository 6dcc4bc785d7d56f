// The quoting of the install-utility tool's arguments by the C runtime's
// rules (InstallUtil_QuoteArgument, InstallUtil_QuoteArgumentIfNeeded) and the
// command lines built with it. Oracle: a parser of its own that follows the
// runtime's documented rules for the arguments after the program name gives
// back exactly what was quoted, each value one argument; the logged form is
// the same line with the password replaced by its mask. The program path put
// in front of the arguments (Util_CommandLine) is taken whole as the program
// name.
#include "tool/install_util_commands.h"
#include "util/command_line.h"
#include "util/product.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what, const std::string& line) {
    if (!condition) {
        std::fprintf(stderr, "argument_quoting: %s\n  line: [%s]\n", what, line.c_str());
        std::abort();
    }
}

// The arguments of a command line as the C runtime splits them:
//  - arguments are separated by blanks and tabs outside double quotes;
//  - 2n backslashes before a double quote give n backslashes, and the quote
//    starts or ends a quoted part; 2n+1 give n backslashes and a literal quote;
//  - backslashes before anything else are literal;
//  - inside a quoted part, two double quotes give one literal quote and the
//    part goes on.
std::vector<std::string> ParseArguments(const std::string& line) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t backslashes = 0;
                while (i < n && line[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            argument += c;
            ++i;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

using Arguments = std::vector<std::string>;

std::string Directory(const std::string& value) {
    return !value.empty() && value.back() == '\\' ? value : value + '\\';
}

// The line and its logged form parse into `expected`, the logged one with
// `mask` in place of the password at `passwordIndex`.
void CheckCommand(const InstallUtilCommand& command, const Arguments& expected, size_t passwordIndex,
                  const char* mask) {
    Check(ParseArguments(command.arguments) == expected, "the command line does not give back its values",
          command.arguments);
    Arguments logged = expected;
    if (mask != nullptr) logged[passwordIndex] = mask;
    Check(ParseArguments(command.logged) == logged, "the logged form is not the line with the password masked",
          command.logged);
    if (mask != nullptr) Check(command.quiet, "a command with a password is not quiet", command.logged);
}

// A command-line value: no NUL, which ends the C string the line is passed as.
std::string Value(FuzzedDataProvider& input) {
    std::string value = input.ConsumeRandomLengthString(48);
    value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string host = Value(input), port = Value(input), user = Value(input), password = Value(input);
    const std::string install = Value(input), config = Value(input), log = Value(input);

    for (const std::string& value : {host, port, user, password, install, config, log}) {
        const std::string quoted = InstallUtil_QuoteArgument(value);
        Check(ParseArguments(quoted) == Arguments{value}, "a quoted value does not parse back to itself", quoted);
        if (value.find_first_of("\\\"") == std::string::npos)
            Check(quoted == "\"" + value + "\"", "an ordinary value is not just put in quotes", quoted);
        const std::string ifNeeded = InstallUtil_QuoteArgumentIfNeeded(value);
        Check(ParseArguments(ifNeeded) == Arguments{value}, "a value quoted if needed does not parse back", ifNeeded);
        // Two values side by side stay two arguments.
        const std::string pair = InstallUtil_QuoteArgumentIfNeeded(value) + " " + InstallUtil_QuoteArgument(host);
        Check(ParseArguments(pair) == (Arguments{value, host}), "a value runs into the next one", pair);
    }

    // The line a program is started with: the runtime takes the program name
    // up to the next quote when it starts with one, otherwise up to a blank
    // or tab; a Windows path holds no quote.
    std::string program = install;
    program.erase(std::remove(program.begin(), program.end(), '"'), program.end());
    const InstallUtilCommand dbCheck = InstallUtil_DbCheck(config, log);
    const std::string line = Util_CommandLine(program, dbCheck.arguments);
    if (program.empty()) {
        Check(line == dbCheck.arguments, "no program, yet the line is not the arguments", line);
    } else {
        Check(line.size() > program.size() + 2 && line[0] == '"' && line.compare(1, program.size(), program) == 0 &&
                  line[program.size() + 1] == '"',
              "the program name is not taken whole", line);
        Check(ParseArguments(line.substr(program.size() + 2)) == ParseArguments(dbCheck.arguments),
              "the program name changes the arguments", line);
    }

    const std::string extension = install + kExtensionFileName;
    CheckCommand(InstallUtil_ExtUpdate(host, port, user, password, install, config, log),
                 {"-v", host, "-p", port, "-U", user, "-P", password, "-S", extension, "-C", Directory(config), "-L",
                  Directory(log), "-O", "extupdate"},
                 7, "***");
    CheckCommand(InstallUtil_CsVersion(host, port, user, password, config, log),
                 {"-v", host, "-p", port, "-U", user, "-P", password, "-C", Directory(config), "-L", Directory(log),
                  "-O", "csversion"},
                 7, "***********");
    CheckCommand(InstallUtil_ProxyCheck(host, port, user, password, config, log),
                 {"-v", host, "-p", port, "-U", user, "-P", password, "-C", Directory(config), "-L", Directory(log),
                  "-O", "proxycheck"},
                 7, "***");
    CheckCommand(InstallUtil_Encrypt(password, config, install, log),
                 {"-P", password, "-C", Directory(config), "-I", Directory(install), "-L", Directory(log), "-U",
                  kProxyPasswordName, "-O", "encrypt"},
                 1, "***");
    CheckCommand(InstallUtil_ExtDelete(host, port, install, config, log),
                 {"-v", host, "-p", port, "-S", extension, "-C", Directory(config), "-L", Directory(log), "-O",
                  "extdelete"},
                 0, nullptr);
    CheckCommand(InstallUtil_XmlQuery(config, install, user, log),
                 {"-C", Directory(config), "-I", Directory(install), "-F", user + kConfigValuesFileName, "-L",
                  Directory(log), "-O", "xmlquery"},
                 0, nullptr);
    CheckCommand(InstallUtil_XmlGen(config, user, install, log),
                 {"-C", Directory(config), "-F", user, "-I", Directory(install), "-L", Directory(log), "-O", "xmlgen"},
                 0, nullptr);
    CheckCommand(InstallUtil_DbCheck(config, log), {"-C", Directory(config), "-L", Directory(log), "-O", "dbcheck"},
                 0, nullptr);
    CheckCommand(InstallUtil_FwdsCompatCheck(config, log),
                 {"-O", "fwdscompatcheck", "-C", Directory(config), "-L", Directory(log)}, 0, nullptr);
    CheckCommand(InstallUtil_CleanUpgrades(install),
                 {"-O", "cleanupgrades", "--patchStore", Directory(install), "-L.", "-C."}, 0, nullptr);
    return 0;
}
