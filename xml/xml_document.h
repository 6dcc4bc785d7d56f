// File-based XML operations over the MSXML document object
// ("Msxml2.DOMDocument"): each one opens a fresh document for the file, does
// one lookup or one change, writes the file back when it changed, releases
// everything and returns a success flag. No state survives a call.
//
//   std::string text;
//   if (Util_GetNodeTextValue(file, "Config/rvaClient/upgradePort", text)) { ... }
//   Util_SearchAndAppend(file, "Config/rvaClient/upgradePort", "80");   // adds it only when missing
//
// Node paths go unchanged to selectSingleNode ("/" between element names).
// Every step and every failure is logged to the install log; a failing COM
// call ends the operation with one log line (see each function) and FALSE.
// A change counts as made only once the file has been saved.
//
// Two ways of loading: Util_LoadXmlDocument keeps the object's defaults; the
// fixed settings (LoadXmlDocumentFixed) turn off asynchronous loading,
// validation and the resolution of external entities and DTDs. The web
// server's configuration edits (xml/jetty_config.h) use the fixed settings.
#pragma once

#include "xml/com.h"

#include <msxml2.h>

#include <string>

using XmlDocument = ComPtr<IXMLDOMDocument>;

// A new document object, created for any server context.
ComError CreateXmlDocument(XmlDocument& document);

// Default-settings load of `path` into a new document. The document comes
// back even when the load fails (it is then empty; lookups find nothing);
// it is empty and `error` set only when the object cannot be created.
XmlDocument Util_LoadXmlDocument(const std::string& path, ComError& error);

// Fixed-settings load into `document`; `loaded` tells whether the file parsed.
ComError LoadXmlDocumentFixed(IXMLDOMDocument* document, const std::string& path, bool& loaded);

// Writes the document to `path`.
ComError SaveXmlDocument(IXMLDOMDocument* document, const std::string& path);

// Text of an element or attribute node, and setting it (replaces all children).
ComError GetXmlNodeText(IXMLDOMNode* node, std::string& text);
ComError SetXmlNodeText(IXMLDOMNode* node, const std::string& text);
// The node's name ("" on failure).
std::string XmlNodeName(IXMLDOMNode* node);

// TRUE when the node exists; `text` then receives its text (that of the node
// and all its descendants).
bool Util_GetNodeTextValue(const std::string& path, const std::string& nodePath, std::string& text);
// TRUE when the node exists, its text was set and the file saved.
bool Util_SetNodeTextValue(const std::string& path, const std::string& nodePath, const std::string& text);
// Creates the last element of `nodePath` with `text` as the last child of its
// parent when it is missing (a missing parent is not created). TRUE when the
// node was there already (the file is then not touched, whatever its text) or
// was added and the file saved.
bool Util_SearchAndAppend(const std::string& path, const std::string& nodePath, const std::string& text);
// Sets an attribute of the document element, which must be named
// `elementName` (case-sensitive) and carry the attribute already. TRUE when
// the value was in place already (nothing is written) or was set and saved.
bool Util_SetDocumentElementAttributeValue(const std::string& path, const std::string& elementName,
                                           const std::string& attributeName, const std::string& value);
