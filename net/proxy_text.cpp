/*
 * Parses the two proxy sources used by net/proxy.cpp: the ProxyServer registry value and the HTTP
 * proxy lines of a Firefox preferences file. The helpers in the unnamed namespace lower-case, trim
 * and compare ASCII only, without regard to locale.
 */
#include "net/proxy_text.h"

#include <cstdio>
#include <vector>

namespace {

constexpr const char kFirefoxServerPref[] = "user_pref(\"network.proxy.http\",";
constexpr const char kFirefoxPortPref[] = "user_pref(\"network.proxy.http_port\",";
constexpr size_t kMaxPreferenceLine = 1023;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    // Both strings must end together, so "https" does not equal "http".
    return i == a.size() && b[i] == '\0';
}

// "host:port": the text before the first ":", the text after it up to the
// next ":" or the end.
void SplitHostAndPort(const std::string& value, std::string& server, std::string& port) {
    // For example, "proxy:8080:x" gives server "proxy" and port "8080", while "proxy" gives server
    // "proxy" and an empty port.
    const size_t colon = value.find(':');
    server = value.substr(0, colon);
    if (colon == std::string::npos) {
        port.clear();
        return;
    }
    const size_t next = value.find(':', colon + 1);
    port = value.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
}

}  // namespace

void SplitProxyServerValue(const std::string& value, std::string& server, std::string& port) {
    // Without "=" the value is one "host:port" used for every protocol. Otherwise it is a
    // ";"-separated list such as "https=s:443; HTTP = p:3128": the second entry's trimmed key
    // matches, giving server "p" and port "3128". A list with no http entry leaves both empty.
    if (value.find('=') == std::string::npos) {
        SplitHostAndPort(value, server, port);
        return;
    }
    server.clear();
    port.clear();
    // Using `<=` lets the last entry, after the final ";", be read; begin then moves past the end
    // and the loop stops.
    for (size_t begin = 0; begin <= value.size();) {
        size_t end = value.find(';', begin);
        if (end == std::string::npos) end = value.size();
        const std::string entry = value.substr(begin, end - begin);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos && EqualsIgnoringCase(Trimmed(entry.substr(0, equals)), "http")) {
            SplitHostAndPort(Trimmed(entry.substr(equals + 1)), server, port);
            return;
        }
        begin = end + 1;
    }
}

bool ReadFirefoxProxyPreferences(std::istream& preferences, std::string& server, std::string& port) {
    bool haveServer = false;
    bool havePort = false;
    std::vector<char> value(kMaxPreferenceLine + 1);
    for (std::string line; std::getline(preferences, line);) {
        // Cut to 1023 characters so that no capture can exceed the %1023 width or the 1024-byte
        // buffer.
        if (line.size() > kMaxPreferenceLine) line.resize(kMaxPreferenceLine);
        // The server prefix ends in `",`, so it does not match the http_port line, which the else
        // branch takes.
        size_t at = line.find(kFirefoxServerPref);
        if (at != std::string::npos) {
            // An empty quoted value matches nothing, so the server stays unset. Later lines
            // overwrite earlier ones until both values are found.
            if (std::sscanf(line.c_str() + at, "user_pref(\"network.proxy.http\", \"%1023[^\"\r]", value.data()) ==
                1) {
                server = value.data();
                haveServer = true;
            }
        } else if ((at = line.find(kFirefoxPortPref)) != std::string::npos) {
            // The port is the text after the comma and any blanks, up to ")".
            if (std::sscanf(line.c_str() + at, "user_pref(\"network.proxy.http_port\", %1023[^)\r]", value.data()) ==
                1) {
                port = value.data();
                havePort = true;
            }
        }
        // Returns as soon as both values are found, so later lines are not read.
        if (haveServer && havePort) return true;
    }
    return false;
}
