/*
 * Builds each tool command line from plain strings as a pair: the real arguments and the text to
 * log. Values are quoted by InstallUtil_QuoteArgument, which follows the C runtime's parsing
 * rules, or left bare when harmless by its IfNeeded variant. Directories get a trailing backslash
 * first through DirectoryArgument. Commands without a secret go through Plain, where the log text
 * equals the arguments. Password commands go through WithPassword, which puts a mask in the log
 * text and forces a quiet run. No function here does I/O or keeps state.
 */
#include "tool/install_util_commands.h"

#include "util/product.h"

namespace {

// A backslash is added only when missing, so "C:\a" and "C:\a\" both give "C:\a\"; an empty
// directory becomes "\".
std::string WithTrailingBackslash(const std::string& directory) {
    if (!directory.empty() && directory.back() == '\\') return directory;
    return directory + '\\';
}

// A directory slot of the templates: "<dir>\" with the closing quote never escaped.
std::string DirectoryArgument(const std::string& directory) {
    // The trailing backslash then sits before the closing quote, where quoting doubles it: C:\a
    // becomes "C:\a\\", which the tool parses back as C:\a\.
    return InstallUtil_QuoteArgument(WithTrailingBackslash(directory));
}

InstallUtilCommand Plain(std::string arguments, bool quiet) {
    InstallUtilCommand command;
    // logged is copied before arguments takes the moved string; in the other order logged would
    // get a moved-from value.
    command.logged = arguments;
    command.arguments = std::move(arguments);
    command.quiet = quiet;
    return command;
}

// "-v <host> -p <port> -U <user> -P ", the start of the lines that reach the
// management server with its administrator's password.
std::string ServerUserHead(const std::string& host, const std::string& port, const std::string& user) {
    // Host and port stay bare when plain, matching the unquoted template slots, while the user is
    // always quoted. The text ends in "-P " so that the password or its mask follows directly.
    return "-v " + InstallUtil_QuoteArgumentIfNeeded(host) + " -p " + InstallUtil_QuoteArgumentIfNeeded(port) +
           " -U " + InstallUtil_QuoteArgument(user) + " -P ";
}

// A line that carries a password between `head` and `tail`: the real line
// quotes it, the logged one shows `mask` in its place. Such a tool run is
// quiet, so that its console never shows the line either.
InstallUtilCommand WithPassword(const std::string& head, const std::string& password, const char* mask,
                                const std::string& tail) {
    InstallUtilCommand command;
    // Only the real line carries the quoted password; the mask goes into the log text verbatim.
    // For example, head "-P " with password a"b gives -P "a\"b" in arguments and -P *** in logged.
    command.arguments = head + InstallUtil_QuoteArgument(password) + tail;
    command.logged = head + mask + tail;
    command.quiet = true;
    return command;
}

}  // namespace

// Backslashes are counted, not copied, until the next character decides their fate. Before a
// quote, 2n+1 are written: the n doubled plus one escaping the quote. Before any other character,
// the n are written as they are. For example, a\"b becomes "a\\\"b". A trailing run is doubled
// because the closing quote follows, and an empty value gives "".
std::string InstallUtil_QuoteArgument(const std::string& value) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string InstallUtil_QuoteArgumentIfNeeded(const std::string& value) {
    // A value stays bare only when it is non-empty and free of space, tab, newline, vertical tab
    // and quote. An empty host or port still yields a "" argument instead of vanishing.
    // Backslashes alone never force quoting.
    if (!value.empty() && value.find_first_of(" \t\n\v\"") == std::string::npos) return value;
    return InstallUtil_QuoteArgument(value);
}

InstallUtilCommand InstallUtil_XmlQuery(const std::string& configDir, const std::string& installDir,
                                        const std::string& fileDir, const std::string& logDir) {
    // The -F value is fileDir joined to the file name with no separator added, so fileDir must end
    // in a backslash itself.
    return Plain("-C " + DirectoryArgument(configDir) + " -I " + DirectoryArgument(installDir) + " -F " +
                     InstallUtil_QuoteArgument(fileDir + kConfigValuesFileName) + " -L " +
                     DirectoryArgument(logDir) + " -O xmlquery",
                 false);
}

// The same two directories feed dbcreate, dbcheck and dbupgrade; only the operation word differs.
InstallUtilCommand InstallUtil_DbCreate(const std::string& configDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O dbcreate", false);
}

InstallUtilCommand InstallUtil_DbCheck(const std::string& configDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O dbcheck", false);
}

InstallUtilCommand InstallUtil_DbUpgrade(const std::string& configDir, const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O dbupgrade",
                 false);
}

InstallUtilCommand InstallUtil_ExtUpdate(const std::string& host, const std::string& port, const std::string& user,
                                         const std::string& password, const std::string& installDir,
                                         const std::string& configDir, const std::string& logDir) {
    const std::string head = ServerUserHead(host, port, user);
    // Here too the extension file name is appended straight to installDir, so installDir needs its
    // own trailing backslash.
    const std::string tail = " -S " + InstallUtil_QuoteArgument(installDir + kExtensionFileName) + " -C " +
                             DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O extupdate";
    return WithPassword(head, password, "***", tail);
}

InstallUtilCommand InstallUtil_ExtDelete(const std::string& host, const std::string& port,
                                         const std::string& installDir, const std::string& configDir,
                                         const std::string& logDir) {
    // No password is carried, yet the run is quiet; the log text equals the arguments.
    return Plain("-v " + InstallUtil_QuoteArgumentIfNeeded(host) + " -p " + InstallUtil_QuoteArgumentIfNeeded(port) +
                     " -S " + InstallUtil_QuoteArgument(installDir + kExtensionFileName) + " -C " +
                     DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O extdelete",
                 true);
}

namespace {

// Shared by the password commands with only -C and -L after the password. operation is appended
// unquoted, so it must be a single bare word.
InstallUtilCommand Credentials(const std::string& host, const std::string& port, const std::string& user,
                               const std::string& password, const std::string& configDir, const std::string& logDir,
                               const char* mask, const char* operation) {
    const std::string head = ServerUserHead(host, port, user);
    const std::string tail =
        " -C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir) + " -O " + operation;
    return WithPassword(head, password, mask, tail);
}

}  // namespace

InstallUtilCommand InstallUtil_CsVersion(const std::string& host, const std::string& port, const std::string& user,
                                         const std::string& password, const std::string& configDir,
                                         const std::string& logDir) {
    // The eleven-character mask matches the kCsVersionMasked template.
    return Credentials(host, port, user, password, configDir, logDir, "***********", "csversion");
}

InstallUtilCommand InstallUtil_ProxyCheck(const std::string& server, const std::string& port, const std::string& user,
                                          const std::string& password, const std::string& toolDir,
                                          const std::string& logDir) {
    // Unlike ServerUserHead, server and port are always quoted, so empty optional values still
    // give "" arguments and keep the following options in place.
    const std::string head = "-v " + InstallUtil_QuoteArgument(server) + " -p " + InstallUtil_QuoteArgument(port) +
                             " -U " + InstallUtil_QuoteArgument(user) + " -P ";
    const std::string tail = " -C " + DirectoryArgument(toolDir) + " -L " + DirectoryArgument(logDir) + " -O proxycheck";
    return WithPassword(head, password, "***", tail);
}

InstallUtilCommand InstallUtil_InstallKeystore(const std::string& configDir, const std::string& installDir,
                                               const std::string& logDir) {
    return Plain("-C " + DirectoryArgument(configDir) + " -I " + DirectoryArgument(installDir) + " -L " +
                     DirectoryArgument(logDir) + " -O install-keystore",
                 false);
}

InstallUtilCommand InstallUtil_XmlGen(const std::string& configDir, const std::string& file,
                                      const std::string& installDir, const std::string& logDir) {
    // The file is quoted as given, without DirectoryArgument, because it names a file, not a
    // directory.
    return Plain("-C " + DirectoryArgument(configDir) + " -F " + InstallUtil_QuoteArgument(file) + " -I " +
                     DirectoryArgument(installDir) + " -L " + DirectoryArgument(logDir) + " -O xmlgen",
                 false);
}

InstallUtilCommand InstallUtil_Encrypt(const std::string& password, const std::string& configDir,
                                       const std::string& installDir, const std::string& logDir) {
    // -U here carries the storage name kProxyPasswordName, not a user.
    const std::string tail = " -C " + DirectoryArgument(configDir) + " -I " + DirectoryArgument(installDir) +
                             " -L " + DirectoryArgument(logDir) + " -U " + kProxyPasswordName + " -O encrypt";
    // The password opens the line, so the head is just "-P ".
    return WithPassword("-P ", password, "***", tail);
}

InstallUtilCommand InstallUtil_FwdsCompatCheck(const std::string& configDir, const std::string& logDir) {
    // This line puts the operation first; the tool receives the same options in a different order.
    return Plain("-O fwdscompatcheck -C " + DirectoryArgument(configDir) + " -L " + DirectoryArgument(logDir), false);
}

InstallUtilCommand InstallUtil_CleanUpgrades(const std::string& patchStore) {
    // "-L." and "-C." are literal bare dots, not quoted directories. The run is quiet although no
    // secret is present.
    return Plain("-O cleanupgrades --patchStore " + DirectoryArgument(patchStore) + " -L. -C.", true);
}
