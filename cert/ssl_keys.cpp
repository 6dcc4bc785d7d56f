// rand_s is declared only with this before the C runtime's headers.
#define _CRT_RAND_S

#include "cert/ssl_keys.h"

#include "cert/ssl_backup.h"
#include "util/log.h"
#include "frame/session.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/process.h"
#include "util/text.h"

#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// The Error-table message posted for most failures of OVGenerateSSLKeys.
constexpr int kErrorCertificateFailed = 25005;
// Posted instead of 25005 only when exporting the rui.pfx bundle fails.
constexpr int kErrorBundleExportFailed = 25006;

constexpr char kFieldSeparator = ';';
// The exit code logged when openssl could not be started at all.
constexpr DWORD kNotStarted = 0xFFFFFFFFu;

// Deleter for UniqueFile, so each early return closes the file it opened.
struct FileCloser {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether `path` is a file with something in it.
bool HoldsData(const std::string& path) {
    // Fails for a missing path, for a directory and for a file of zero bytes.
    WIN32_FILE_ATTRIBUTE_DATA data;
    return ::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
           !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0);
}

// An exit code of 0 is only success when the step left its files behind.
bool MadeFiles(const std::vector<std::string>& files) {
    // Stops at the first file that is missing or empty and logs only that one.
    for (const std::string& file : files) {
        if (!HoldsData(file)) {
            Log("ERROR: openssl.exe exited with 0 but did not write \"%s\"", file.c_str());
            return false;
        }
    }
    return true;
}

// The inputs of OVGenerateSSLKeys.
struct GenerationInput {
    std::string installDir;
    std::string sslDataDir;
    std::string tempDir;
    std::string fqdn;
    std::string pfxPassword;
};

// Everything the clean-up needs, filled while the action goes on.
struct GenerationState {
    // Set before each existence check, so after a full pass it is openssl.exe, and after a failed
    // copy it is the file that failed. CleanUpGeneration deletes only this path.
    std::string lastInstalledTool;  // install-directory target of the last file copied for openssl
    std::string dump;
    std::string requestConfig;
    // Keeps BackupSSLFiles from being called a second time in one run once EnsureSslKeys or
    // MakeNewKeys has tried it.
    bool backupTried = false;
};

// Reads and checks CustomActionData; logs the line of the first problem.
bool ReadGenerationInput(MSIHANDLE session, GenerationInput& input) {
    // The last field may hold the bundle's export password: the data is
    // logged without it.
    // CustomActionData of OVGenerateSSLKeys: OVFW_DIR;SSL_DATA_DIR;TEMP_DIR;COMPUTER_FQDN;SSL_PFX_PASSWORD
    const std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", false);
    if (data.empty()) {
        Log("ERROR: Failed to retrieve CustomActionData");
        return false;
    }
    // Five fields are read: the four directories and names, then the password.
    const std::vector<std::string> fields = Util_SplitAroundSecret(data, kFieldSeparator, 4, 0);
    input.installDir = fields[0];
    input.sslDataDir = fields[1];
    input.tempDir = fields[2];
    input.fqdn = fields[3];
    input.pfxPassword = fields[4];
    const bool passwordGiven = !input.pfxPassword.empty();
    // The password is replaced with ";***" when given and left out entirely when empty.
    Log("Getting Property %s = %s;%s;%s;%s%s", "CustomActionData", fields[0].c_str(), fields[1].c_str(),
        fields[2].c_str(), fields[3].c_str(), passwordGiven ? ";***" : "");

    static const char* const kMissing[] = {
        "ERROR: The CustomActionData property has no OVFW_DIR info.",
        "ERROR: The CustomActionData property has no SSL_DATA_DIR info.",
        "ERROR: The CustomActionData property has no TEMP_DIR info.",
        "ERROR: The CustomActionData property has no COMPUTER_FQDN info.",
    };
    // The fields are checked in order, and only the first empty one is reported.
    for (size_t i = 0; i < 4; ++i) {
        if (fields[i].empty()) {
            Log("%s", kMissing[i]);
            return false;
        }
    }
    // The default is applied after logging, so neither password reaches the log.
    if (!passwordGiven) input.pfxPassword = kDefaultPfxPassword;
    return true;
}

// Puts openssl.exe and its two libraries into the install directory, copied
// from the setup folder where missing.
bool InstallOpenSslFiles(const GenerationInput& input, GenerationState& state) {
    const std::string setupFolder = InstallUtil_ToolDirectory(input.tempDir);
    // The libraries come first and openssl.exe last.
    std::vector<const char*> files(std::begin(kOpenSslLibraries), std::end(kOpenSslLibraries));
    files.push_back(kOpenSslExe);
    for (const char* name : files) {
        const std::string target = AppendPath(input.installDir, name);
        state.lastInstalledTool = target;
        // A file already in the install directory is used as it is.
        if (Util_FileExists(target)) continue;
        const std::string source = AppendPath(setupFolder, name);
        if (!Util_CopyFile(source, target)) {
            Log("Failed to copy '%s' from '%s'", target.c_str(), source.c_str());
            return false;
        }
    }
    return true;
}

// Runs one openssl command and waits for it; false unless it exited with 0.
bool RunOpenSsl(const std::string& openssl, const OpenSslCommand& command, bool quiet, DWORD& exitCode) {
    // Preset so that a launch failure logs 0xFFFFFFFF, which %u prints as 4294967295.
    exitCode = kNotStarted;
    // When quiet, the masked `logged` form is what this function writes to the log. The bundle
    // export passes quiet because its arguments hold the password.
    if (quiet) Log("Attempting to launch [\"%s\" %s]", openssl.c_str(), command.logged.c_str());
    if (!Util_LaunchProcess(openssl, command.arguments, true, true, &exitCode, quiet)) return false;
    return exitCode == 0;
}

// Makes the new key, certificate and bundle. Existing key files are moved to
// a backup folder first (unless this run has done so already); if any stays
// behind, nothing is replaced.
bool MakeNewKeys(const GenerationInput& input, const std::string& sslDir, const SerialDraw& draw,
                 GenerationState& state, int& messageId) {
    const std::string certificate = sslDir + "rui.crt";
    const std::string key = sslDir + "rui.key";
    const std::string bundle = sslDir + "rui.pfx";
    // Evaluated again after the backup to see whether any file stayed behind.
    auto anyPresent = [&] { return PathExists(certificate) || PathExists(key) || PathExists(bundle); };
    if (anyPresent() && !state.backupTried) {
        state.backupTried = true;
        BackupSSLFiles(sslDir, input.installDir);
    }
    // Any file still present blocks generation, so existing keys are never overwritten.
    if (anyPresent()) {
        Log("ERROR: The SSL key files in '%s' could not be backed up; they are not replaced.", sslDir.c_str());
        return false;
    }

    Log("generating new keys.");
    state.requestConfig = sslDir + kCertRequestConfigName;
    if (const int error = WriteCertRequestConfig(state.requestConfig); error != 0) {
        Log("Failed to open \"%s\" for writing: %d", state.requestConfig.c_str(), error);
        return false;
    }

    // Never 0.
    const unsigned serial = ChooseCertificateSerial(draw);
    const std::string openssl = AppendPath(input.installDir, kOpenSslExe);
    DWORD exitCode = kNotStarted;
    // Success needs both exit code 0 and a non-empty key and certificate. On failure messageId
    // keeps its default of 25005.
    if (!RunOpenSsl(openssl, OpenSsl_NewKeyAndCertificate(key, state.requestConfig, serial, certificate), false,
                    exitCode) ||
        !MadeFiles({key, certificate})) {
        Log("ERROR: Failed to fulfill certificate request [%u]", static_cast<unsigned>(exitCode));
        return false;
    }
    // The export runs quietly because its arguments hold the bundle password.
    if (!RunOpenSsl(openssl, OpenSsl_ExportPkcs12(bundle, certificate, key, input.pfxPassword), true, exitCode) ||
        !MadeFiles({bundle})) {
        Log("ERROR: Failed to export 'rui.pfx' [%u]", static_cast<unsigned>(exitCode));
        messageId = kErrorBundleExportFailed;
        return false;
    }
    return true;
}

// Keeps, or replaces, the key files; `messageId` is the Error-table text of a failure.
bool EnsureSslKeys(MSIHANDLE session, const SerialDraw& draw, GenerationState& state, int& messageId) {
    GenerationInput input;
    if (!ReadGenerationInput(session, input)) return false;

    // The file names are appended to the directory as they are.
    const std::string sslDir = Util_SetTrailingBackslash(input.sslDataDir, true);
    const std::string certificate = sslDir + "rui.crt";
    const std::string key = sslDir + "rui.key";
    const std::string bundle = sslDir + "rui.pfx";
    state.dump = AppendPath(sslDir, kCertDumpFileName);

    // openssl.exe and its libraries must be in the install directory before any key is generated.
    if (!InstallOpenSslFiles(input, state)) return false;

    const bool haveCertificate = Util_FileExists(certificate);
    const bool haveKey = Util_FileExists(key);
    // With neither file present there is nothing to inspect or back up, so new keys are generated
    // at once.
    if (!haveCertificate && !haveKey) {
        Log("No SSL keys found, generating new keys.");
        return MakeNewKeys(input, sslDir, draw, state, messageId);
    }

    // The dump uses the setup folder's copy of openssl.exe, not the one just put into the install
    // directory.
    const std::string setupOpenSsl = AppendPath(InstallUtil_ToolDirectory(input.tempDir), kOpenSslExe);
    // 1 means the product's own certificate in its weak form. A failed dump also gives 0, and then
    // the files are kept.
    const int overwrite = IsOlvaneCert(setupOpenSsl, certificate, state.dump);
    Log("overwrite_cert %d", overwrite);
    // The weak certificate is moved aside now; any file left behind makes MakeNewKeys refuse.
    if (overwrite == 1) {
        state.backupTried = true;
        BackupSSLFiles(sslDir, input.installDir);
    }
    if (!haveCertificate || !haveKey || !Util_FileExists(bundle)) {
        Log("No SSL keys found, generating new keys.");
        return MakeNewKeys(input, sslDir, draw, state, messageId);
    }
    // All three files are present and the certificate is not one to replace.
    if (overwrite != 1) {
        Log("Using existing SSL key files from '%s'", input.sslDataDir.c_str());
        return true;
    }
    // The certificate is weak and the backup has been tried, so MakeNewKeys generates only if the
    // files are gone.
    return MakeNewKeys(input, sslDir, draw, state, messageId);
}

// openssl.exe never stays installed; the dump and the request data are wiped.
void CleanUpGeneration(const GenerationState& state) {
    if (!state.lastInstalledTool.empty()) Util_DeleteFile(state.lastInstalledTool, 0);
    // Either path is empty when the run stopped before it was set. In that case nothing is wiped.
    for (const std::string* file : {&state.dump, &state.requestConfig}) {
        if (!file->empty() && PathExists(*file)) SecureDeleteFile(*file);
    }
}

}  // namespace

OpenSslCommand OpenSsl_CertificateDump(const std::string& certificate, const std::string& dump) {
    OpenSslCommand command;
    // The -certopt list leaves out the header, signature dump, serial, version, validity and
    // extensions. What remains is the subject and issuer lines, the signature algorithm and the
    // key size, which are the lines ApplyCertificateRules looks for.
    command.arguments = "x509 -subject -issuer -in " + InstallUtil_QuoteArgument(certificate) +
                        " -text -certopt no_header,no_sigdump,no_serial,no_version,no_validity,no_extensions"
                        " -noout -out " +
                        InstallUtil_QuoteArgument(dump);
    command.logged = command.arguments;
    return command;
}

OpenSslCommand OpenSsl_NewKeyAndCertificate(const std::string& key, const std::string& config, unsigned serial,
                                            const std::string& certificate) {
    OpenSslCommand command;
    // The serial is the drawn 32-bit value as unsigned decimal: a serial
    // number must be positive.
    command.arguments = "req -x509 -sha256 -newkey rsa:2048 -keyout " + InstallUtil_QuoteArgument(key) +
                        " -extensions x509 -config " + InstallUtil_QuoteArgument(config) +
                        Util_Format(" -set_serial %u -days 3650 -out ", serial) +
                        InstallUtil_QuoteArgument(certificate);
    command.logged = command.arguments;
    return command;
}

OpenSslCommand OpenSsl_ExportPkcs12(const std::string& bundle, const std::string& certificate,
                                    const std::string& key, const std::string& password) {
    const std::string head = "pkcs12 -export -out " + InstallUtil_QuoteArgument(bundle) + " -in " +
                             InstallUtil_QuoteArgument(certificate) + " -inkey " + InstallUtil_QuoteArgument(key) +
                             " -name rui -passout ";
    OpenSslCommand command;
    // The password is quoted only where needed. The logged copy replaces it with "***".
    command.arguments = head + InstallUtil_QuoteArgumentIfNeeded("pass:" + password);
    command.logged = head + "pass:***";
    return command;
}

void CheckForOlvaneString(const std::string& line, CertificateFlags& flags) {
    Log("CheckForOlvaneString::called input data");
    ApplyCertificateRules(line, flags);
}

int IsOlvaneCert(const std::string& openssl, const std::string& certificate, const std::string& dump) {
    Log("--- CA exec: %s", "IsOlvaneCert");
    DWORD exitCode = kNotStarted;
    // If the dump cannot be made, the result is 0 and the certificate is kept.
    if (!RunOpenSsl(openssl, OpenSsl_CertificateDump(certificate, dump), false, exitCode)) {
        Log("ERROR: Failed to generate %s file [%u]", dump.c_str(), static_cast<unsigned>(exitCode));
        return 0;
    }

    std::string text;
    {
        UniqueFile file(std::fopen(dump.c_str(), "rb"));
        if (!file) {
            Log("Unable to open file \"%s\"", dump.c_str());
            return 0;
        }
        Log("Searching in file \"%s\"", dump.c_str());
        char buffer[4096];
        // The whole dump is read in 4096-byte chunks before any line is checked.
        for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0;) text.append(buffer, read);
    }
    CertificateFlags flags;
    const CertificateDumpLines split = SplitCertificateDump(text);
    for (const std::string& line : split.lines) {
        Log("Read length1 \"%d\"", static_cast<int>(line.size()));
        CheckForOlvaneString(line, flags);
    }
    Log("Read length \"%d\"", static_cast<int>(split.rest.size()));
    // Text after the last CR or LF is checked too, so a dump without a final line end loses
    // nothing.
    if (!split.rest.empty()) CheckForOlvaneString(split.rest, flags);
    Log("IsOlvaneCert::INFO::Certificate info bIssOlvIssued=%d, bSubOlvIssued=%d, bIsSha256RSAEnc=%d, "
        "bIsPubKeyLen2K=%d",
        flags.issuerOlvane, flags.subjectOlvane, flags.sha256Rsa, flags.key2048);

    // A certificate not issued by and to the product is someone else's: it
    // stays; the product's own in its strong form stays too.
    const int verdict = CertificateVerdict(flags);
    // Logged only for the product's own certificate in its strong form.
    if (verdict == 0 && flags.issuerOlvane == 1 && flags.subjectOlvane == 1)
        Log("IsOlvaneCert::INFO::Certificate is olvane signed");
    return verdict;
}

int WriteCertRequestConfig(const std::string& path) {
    // Text mode: every line ends with CR LF.
    UniqueFile file(std::fopen(path.c_str(), "w"));
    // The caller logs this errno value as the reason.
    if (!file) return errno;
    const std::string lines[] = {
        "[ req ]",
        Util_Format("default_bits            = %d", kCertKeyBits),
        "default_keyfile         = rui.key",
        "distinguished_name      = req_distinguished_name",
        "x509_extensions         = x509",
        "encrypt_key             = no",
        "prompt                  = no",
        "string_mask = nombstr",
        "[ x509 ]",
        "basicConstraints = CA:false",
        "keyUsage = digitalSignature,keyEncipherment",
        "extendedKeyUsage = serverAuth,clientAuth",
        "subjectAltName = dirName:req_distinguished_name",
        "[ req_distinguished_name ]",
        "0.organizationName      = Olvane, Inc.",
        "organizationalUnitName  = Olvane, Inc.",
        "commonName              = Olvane default certificate",
        std::string("emailAddress            = ") + kCertSupportEmail,
    };
    for (const std::string& line : lines) {
        // If errno was not set, EIO is reported so the result is never 0 on a failed write.
        if (std::fprintf(file.get(), "%s\n", line.c_str()) < 0) return errno != 0 ? errno : EIO;
    }
    // A configuration cut short is no configuration.
    if (std::fclose(file.release()) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

bool SecureDeleteFile(const std::string& path) {
    WIN32_FIND_DATAA found;
    if (Util_FindFirst(path, found)) {
        // The two 32-bit halves are joined: high 1 and low 16 give 4294967312 bytes.
        const std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        // Overwritten in place (not truncated first), so that the zeros land
        // where the data was.
        UniqueFile file(std::fopen(path.c_str(), "r+b"));
        if (!file) {
            Log("ERROR while zeroing file \"%s\": %d", path.c_str(), errno);
        } else {
            static const char kZeros[4096] = {};
            bool written = true;
            // Writes in chunks of at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808.
            // The loop stops at the first short write.
            for (std::uint64_t left = size; left > 0 && written;) {
                const size_t chunk = left < sizeof(kZeros) ? static_cast<size_t>(left) : sizeof(kZeros);
                written = std::fwrite(kZeros, 1, chunk, file.get()) == chunk;
                left -= chunk;
            }
            // _commit asks the system to write the zeros to the disk before the file is deleted.
            if (written) written = std::fflush(file.get()) == 0 && _commit(_fileno(file.get())) == 0;
            if (!written || std::fclose(file.release()) != 0)
                Log("ERROR while zeroing file \"%s\": %d", path.c_str(), errno);
        }
    }
    // Deletion is attempted even when the file was not found or zeroing failed.
    if (!Util_DeleteFile(path, 0)) {
        Log("WARNING: File \"%s\" could not be deleted.", path.c_str());
        return false;
    }
    return true;
}

// rand_s returns 0 on success.
bool DrawWithRandS(unsigned& value) { return rand_s(&value) == 0; }

unsigned ChooseCertificateSerial(const SerialDraw& draw) {
    unsigned value = 0;
    while (!draw(value) || value == 0) value = 0;
    return value;
}

UINT GenerateSslKeysWith(MSIHANDLE session, const SerialDraw& draw) {
    CaFrame frame("OVGenerateSSLKeys");
    GenerationState state;
    // The default message, replaced only by the bundle-export failure.
    int messageId = kErrorCertificateFailed;
    const bool succeeded = EnsureSslKeys(session, draw, state, messageId);
    // The error is posted before clean-up. Clean-up runs on both paths.
    if (!succeeded) MsiUtil_PostError(session, messageId);
    CleanUpGeneration(state);
    return succeeded ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

// Serials come from rand_s; GenerateSslKeysWith lets a caller supply another draw.
KDR_CUSTOM_ACTION OVGenerateSSLKeys(MSIHANDLE session) { return GenerateSslKeysWith(session, DrawWithRandS); }
