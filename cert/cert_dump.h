// The rules that read openssl's text dump of a certificate (made by
// IsOlvaneCert, cert/ssl_keys.h): which lines name the company as subject or
// issuer, show the SHA-256-with-RSA signature or a 2048-bit key, and what
// that makes of the certificate. Standard C++ only (no Windows header):
// built into the library and, for the fuzz tests, natively.
#pragma once

#include <string>
#include <vector>

// What the certificate dump showed; each flag is 1 once a line matched its rule.
struct CertificateFlags {
    int subjectOlvane = 0;  // bSubOlvIssued
    int issuerOlvane = 0;   // bIssOlvIssued
    int sha256Rsa = 0;      // bIsSha256RSAEnc
    int key2048 = 0;        // bIsPubKeyLen2K
};

// Applies the four rules to one line of the dump (case-insensitive, ASCII):
// subject and issuer naming the company, the SHA-256-with-RSA signature, and
// a 2048-bit key in either wording ("RSA Public Key: (2048 bit)" of old
// OpenSSL, "Public-Key: (2048 bit)" of current OpenSSL). A flag once set
// stays set.
void ApplyCertificateRules(const std::string& line, CertificateFlags& flags);

// The dump cut into lines: each of `lines` ends with the CR or LF that ended
// it; `rest` is what follows the last one. A 0xFF byte ends the dump like its
// end (the dump is text).
struct CertificateDumpLines {
    std::vector<std::string> lines;
    std::string rest;
};
CertificateDumpLines SplitCertificateDump(const std::string& dump);

// 1 when the flags show the product's own certificate (subject and issuer)
// in a weak form (not both the SHA-256-with-RSA signature and a 2048-bit
// key): it is to be replaced. 0 otherwise: someone else's certificate, or a
// strong one, stays.
int CertificateVerdict(const CertificateFlags& flags);
