#include "cert/cert_dump.h"

namespace {

// ASCII upper case, byte by byte (no code page involved).
std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Whether `line` holds `first` and, at or after its position, `then`.
bool HoldsInOrder(const std::string& line, const char* first, const char* then) {
    const size_t at = line.find(first);
    return at != std::string::npos && line.find(then, at) != std::string::npos;
}

}  // namespace

void ApplyCertificateRules(const std::string& line, CertificateFlags& flags) {
    const std::string upper = UpperAscii(line);
    if (HoldsInOrder(upper, "SUBJECT", "OLVANE")) flags.subjectOlvane = 1;
    if (HoldsInOrder(upper, "ISSUER", "OLVANE")) flags.issuerOlvane = 1;
    if (HoldsInOrder(upper, "SIGNATURE ALGORITHM", "SHA256WITHRSAENCRYPTION")) flags.sha256Rsa = 1;
    // Old OpenSSL printed "RSA Public Key: (2048 bit)", current OpenSSL
    // prints "Public-Key: (2048 bit)"; both describe the same key.
    if (HoldsInOrder(upper, "RSA PUBLIC KEY", "2048") || HoldsInOrder(upper, "PUBLIC-KEY", "2048"))
        flags.key2048 = 1;
}

CertificateDumpLines SplitCertificateDump(const std::string& dump) {
    CertificateDumpLines split;
    for (const char c : dump) {
        if (static_cast<unsigned char>(c) == 0xFF) break;
        split.rest.push_back(c);
        if (c == '\r' || c == '\n') {
            split.lines.push_back(split.rest);
            split.rest.clear();
        }
    }
    return split;
}

int CertificateVerdict(const CertificateFlags& flags) {
    if (flags.issuerOlvane == 0 || flags.subjectOlvane == 0) return 0;
    return flags.sha256Rsa == 1 && flags.key2048 == 1 ? 0 : 1;
}
