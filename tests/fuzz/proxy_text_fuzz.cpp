// Proxy detection's texts (net/proxy_text.h):
// - the system browser's value: the plain form splits into the text before
//   the first ":" and the next field (reconstructing the value's start);
//   the per-protocol form gives the "http" entry's host and port; a value
//   built from a host and port of the input always gives them back;
// - a Firefox preferences file: the answer and both values agree with a
//   reference reading of the two preference lines written here without
//   sscanf, and no value holds a line break.
// The first input byte chooses the part; the rest is the text.
#include "net/proxy_text.h"

#include "fuzz_support.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

void CheckPlainSplit(const std::string& value) {
    std::string server, port;
    SplitProxyServerValue(value, server, port);
    Require(server.find(':') == std::string::npos && port.find(':') == std::string::npos);
    if (value.find('=') != std::string::npos) {
        // Per-protocol: the result is a piece of the value's one entry.
        Require(value.find(server) != std::string::npos && value.find(port) != std::string::npos);
        Require(server.find(';') == std::string::npos && port.find(';') == std::string::npos);
        return;
    }
    if (value.find(':') == std::string::npos) {
        Require(server == value && port.empty());
        return;
    }
    const std::string start = server + ":" + port;
    Require(value.compare(0, start.size(), start) == 0);
    Require(value.size() == start.size() || value[start.size()] == ':');
}

// Host and port made from the input: no ":", ";", "=" and no outer blanks.
std::string Piece(const std::string& text, size_t from, size_t length) {
    std::string piece;
    for (size_t i = from; i < text.size() && piece.size() < length; ++i) {
        const char c = text[i];
        if (c != ':' && c != ';' && c != '=' && c != ' ' && c != '\t') piece += c;
    }
    return piece.empty() ? "h" : piece;
}

void CheckBuiltValues(const std::string& text) {
    const std::string host = Piece(text, 0, 40);
    const std::string number = Piece(text, text.size() / 2, 6);
    const std::string values[] = {
        host + ":" + number,
        "http=" + host + ":" + number + ";https=other:443",
        "ftp=ftp.example:21; HTTP=" + host + ":" + number,
        "https=" + host + ":" + number + ";http=" + host + ":" + number,
    };
    for (const std::string& value : values) {
        std::string server, port;
        SplitProxyServerValue(value, server, port);
        Require(server == host && port == number);
    }
    std::string server = "x", port = "y";
    SplitProxyServerValue("https=" + host + ":" + number, server, port);
    Require(server.empty() && port.empty());
}

// --- Firefox preferences ------------------------------------------------------

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The value after `pref` at `at`: blanks, then (for the server) a double
// quote, then one or more characters up to `stop` or a carriage return.
bool ReferenceValue(const std::string& line, const std::string& pref, bool quoted, char stop, std::string& value) {
    size_t i = pref.size();
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (quoted) {
        if (i >= line.size() || line[i] != '"') return false;
        ++i;
    }
    std::string found;
    while (i < line.size() && line[i] != stop && line[i] != '\r') found += line[i++];
    if (found.empty()) return false;
    value = found;
    return true;
}

// What the scan sees of a line found at `at`: the text from there up to the
// first zero byte.
std::string Scanned(const std::string& line, size_t at) {
    const std::string from = line.substr(at);
    return from.substr(0, from.find('\0'));
}

bool ReferenceFirefox(const std::string& text, std::string& server, std::string& port) {
    const std::string serverPref = "user_pref(\"network.proxy.http\",";
    const std::string portPref = "user_pref(\"network.proxy.http_port\",";
    bool haveServer = false, havePort = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin).substr(0, 1023);
        begin = end + 1;
        size_t at = line.find(serverPref);
        if (at != std::string::npos) {
            if (ReferenceValue(Scanned(line, at), serverPref, true, '"', server)) haveServer = true;
        } else if ((at = line.find(portPref)) != std::string::npos) {
            if (ReferenceValue(Scanned(line, at), portPref, false, ')', port)) havePort = true;
        }
        if (haveServer && havePort) return true;
    }
    return false;
}

void CheckFirefox(const std::string& text) {
    std::istringstream stream(text);
    std::string server = "(before)", port = "(before)";
    const bool found = ReadFirefoxProxyPreferences(stream, server, port);
    std::string expectedServer = "(before)", expectedPort = "(before)";
    const bool expected = ReferenceFirefox(text, expectedServer, expectedPort);
    Require(found == expected && server == expectedServer && port == expectedPort);
    Require(server.find_first_of("\r\n") == std::string::npos && port.find_first_of("\r\n") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        CheckFirefox(text);
    } else {
        CheckPlainSplit(text);
        CheckBuiltValues(text);
    }
    return 0;
}
