// The certificate dump reader (cert/cert_dump.h):
// - the split gives back the dump up to its first 0xFF byte, each line
//   ending with its one CR or LF, the rest holding neither;
// - each line's flags agree with a reference reading of the rules (a
//   keyword, ignoring ASCII case, and the name or value at or after one of
//   its places), flags only ever get set, and the verdict replaces exactly
//   the company's own certificate that lacks the SHA-256-with-RSA signature
//   or the 2048-bit key.
#include "cert/cert_dump.h"

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `word` (upper case) stands in `line` at `at`, ignoring ASCII case.
bool At(const std::string& line, size_t at, const std::string& word) {
    if (at + word.size() > line.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Upper(line[at + i]) != word[i]) return false;
    return true;
}

// Some place of `first` with `then` at or after it.
bool Reference(const std::string& line, const std::string& first, const std::string& then) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (!At(line, i, first)) continue;
        for (size_t j = i; j < line.size(); ++j)
            if (At(line, j, then)) return true;
    }
    return false;
}

CertificateFlags ReferenceFlags(const std::string& line) {
    CertificateFlags flags;
    flags.subjectOlvane = Reference(line, "SUBJECT", "OLVANE");
    flags.issuerOlvane = Reference(line, "ISSUER", "OLVANE");
    flags.sha256Rsa = Reference(line, "SIGNATURE ALGORITHM", "SHA256WITHRSAENCRYPTION");
    flags.key2048 = Reference(line, "RSA PUBLIC KEY", "2048") || Reference(line, "PUBLIC-KEY", "2048");
    return flags;
}

bool Same(const CertificateFlags& a, const CertificateFlags& b) {
    return a.subjectOlvane == b.subjectOlvane && a.issuerOlvane == b.issuerOlvane && a.sha256Rsa == b.sha256Rsa &&
           a.key2048 == b.key2048;
}

void Merge(CertificateFlags& into, const CertificateFlags& line) {
    into.subjectOlvane |= line.subjectOlvane;
    into.issuerOlvane |= line.issuerOlvane;
    into.sha256Rsa |= line.sha256Rsa;
    into.key2048 |= line.key2048;
}

void CheckLine(const std::string& line, CertificateFlags& flags, CertificateFlags& expected) {
    CertificateFlags alone;
    ApplyCertificateRules(line, alone);
    Require(Same(alone, ReferenceFlags(line)));
    ApplyCertificateRules(line, flags);
    Merge(expected, alone);
    Require(Same(flags, expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dump(reinterpret_cast<const char*>(data), size);
    const CertificateDumpLines split = SplitCertificateDump(dump);

    std::string joined;
    for (const std::string& line : split.lines) {
        Require(!line.empty());
        for (size_t i = 0; i + 1 < line.size(); ++i) Require(line[i] != '\r' && line[i] != '\n');
        Require(line.back() == '\r' || line.back() == '\n');
        joined += line;
    }
    Require(split.rest.find_first_of("\r\n") == std::string::npos);
    joined += split.rest;
    Require(joined == dump.substr(0, dump.find('\xFF')));

    CertificateFlags flags, expected;
    for (const std::string& line : split.lines) CheckLine(line, flags, expected);
    CheckLine(split.rest, flags, expected);
    const bool own = flags.subjectOlvane == 1 && flags.issuerOlvane == 1;
    const bool strong = flags.sha256Rsa == 1 && flags.key2048 == 1;
    Require(CertificateVerdict(flags) == (own && !strong ? 1 : 0));
    return 0;
}
