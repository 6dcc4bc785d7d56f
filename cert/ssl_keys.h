// The server's SSL key pair, certificate and PKCS#12 bundle ("rui.key",
// "rui.crt", "rui.pfx" in the SSL data directory), made with openssl.exe.
//
// OVGenerateSSLKeys (deferred) keeps the files that are there unless they are
// the product's own default certificate in a weak form (not SHA-256 with RSA,
// or not a 2048-bit key): then it moves them to a backup folder
// (BackupSSLFiles, ssl_backup.h) and makes new ones. Existing "rui.crt" and
// "rui.key" are never replaced without such a backup.
//
// CustomActionData: OVFW_DIR;SSL_DATA_DIR;TEMP_DIR;COMPUTER_FQDN[;PFX password]
// The first four are required. The optional fifth field is the export
// password of the bundle (everything after the fourth ";", so it may hold
// ";" itself); without it the product's default applies. The data is never
// logged with that field, and the export command line is logged masked.
//
// openssl.exe is an outside program, fixed only by the three command lines
// below (built by the OpenSsl_* functions, tested byte for byte) and by the
// wording of its text dump (CheckForOlvaneString). Exit code 0 is success.
//
// Files holding request data or a certificate dump are zeroed before they
// are deleted (SecureDeleteFile), on every path.
#pragma once

#include "cert/cert_dump.h"
#include "frame/frame.h"

#include <windows.h>
#include <msi.h>

#include <functional>
#include <string>

// The export password of "rui.pfx" when the package gives none.
inline constexpr const char kDefaultPfxPassword[] = "qtnvjgoyfhao";
// The two libraries the setup carries with openssl.exe, copied beside it.
inline constexpr const char* const kOpenSslLibraries[] = {"libeay32.dll", "ssleay32.dll"};
inline constexpr const char kCertDumpFileName[] = "ovcert_info.txt";
inline constexpr const char kCertRequestConfigName[] = "server.cfg";
// The support address in the request configuration's last line.
inline constexpr const char kCertSupportEmail[] = "support@olvane.com";
inline constexpr int kCertKeyBits = 2048;

// One openssl command: the arguments it runs with and the text that may be
// logged (the arguments themselves, or a masked form when they hold the
// export password).
struct OpenSslCommand {
    std::string arguments;
    std::string logged;
};

// x509 -subject -issuer -in "<certificate>" -text -certopt ... -noout -out "<dump>"
OpenSslCommand OpenSsl_CertificateDump(const std::string& certificate, const std::string& dump);
// req -x509 -sha256 -newkey rsa:2048 -keyout "<key>" -extensions x509 -config "<config>"
//     -set_serial <serial, unsigned decimal> -days 3650 -out "<certificate>"
OpenSslCommand OpenSsl_NewKeyAndCertificate(const std::string& key, const std::string& config, unsigned serial,
                                            const std::string& certificate);
// pkcs12 -export -out "<bundle>" -in "<certificate>" -inkey "<key>" -name rui -passout pass:<password>
// The password argument is quoted only when it needs quotes; logged as "pass:***".
OpenSslCommand OpenSsl_ExportPkcs12(const std::string& bundle, const std::string& certificate,
                                    const std::string& key, const std::string& password);

// Applies the dump rules (ApplyCertificateRules, cert/cert_dump.h) to one
// line of the dump, logging the call.
void CheckForOlvaneString(const std::string& line, CertificateFlags& flags);

// Dumps `certificate` with `openssl` into `dump` and reads it back: 1 when it
// is the product's own certificate in a weak form (overwrite it), 0 when it
// stays (strong, someone else's, or no answer to be had).
int IsOlvaneCert(const std::string& openssl, const std::string& certificate, const std::string& dump);

// Writes the request configuration (text mode, CR LF). 0, or the C runtime's
// error number when the file cannot be created.
int WriteCertRequestConfig(const std::string& path);

// Overwrites the file with zeros, then deletes it. False (a warning) when it
// could not be deleted.
bool SecureDeleteFile(const std::string& path);

// Draws one 32-bit value from the system's cryptographic generator; false
// when the draw failed. The real one is rand_s.
using SerialDraw = std::function<bool(unsigned& value)>;
bool DrawWithRandS(unsigned& value);
// The certificate serial: draws until a draw succeeds with a non-zero value.
unsigned ChooseCertificateSerial(const SerialDraw& draw);

// OVGenerateSSLKeys with the serial drawn by `draw`.
UINT GenerateSslKeysWith(MSIHANDLE session, const SerialDraw& draw);

KDR_CUSTOM_ACTION OVGenerateSSLKeys(MSIHANDLE session);
