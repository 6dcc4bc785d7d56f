// The texts proxy detection reads (net/proxy.h): the system browser's
// "ProxyServer" value and a Firefox preferences file. Standard C++ only (no
// Windows header): built into the library and, for the fuzz tests, natively.
#pragma once

#include <istream>
#include <string>

// The system browser's proxy value split into server and port. The plain
// form "host:port" gives the text before the first ":" and the text after it
// up to the next ":" or the end (no ":" at all: the whole text and an empty
// port). The per-protocol form "http=host:port;https=host:port;..." (any
// entry holding "=") gives the "http" entry (name ignoring case, blanks
// around entries ignored) split the same way, and nothing when there is no
// such entry.
void SplitProxyServerValue(const std::string& value, std::string& server, std::string& port);

// Reads the HTTP proxy from a Firefox preferences file's text, line by line
// (a line is everything up to the next line feed; only its first 1023
// characters count). A line holding `user_pref("network.proxy.http",` gives
// the server (the text between the double quote that follows and the next
// double quote), otherwise a line holding
// `user_pref("network.proxy.http_port",` gives the port (the text after the
// comma and blanks up to the closing parenthesis). A value ends at a carriage
// return as well, so none ever holds a line break. True as soon as both were
// found; a value found before a false answer stays in its output.
bool ReadFirefoxProxyPreferences(std::istream& preferences, std::string& server, std::string& port);
