/*
 * MSXML DOM helpers for reading and editing XML configuration files. Each public Util_ call opens
 * its own COM apartment, loads the file into a new Msxml2.DOMDocument and selects a node by XPath;
 * the editing calls then change the node and save the whole document back to the same path.
 * Internal helpers return a ComError that tests true on a COM failure. The public wrappers turn
 * that into a log line and a bool, which is true only when the operation completed. A node that is
 * absent is logged rather than treated as a COM error, and leaves the result false.
 */
#include "xml/xml_document.h"

#include "util/log.h"

#include <exception>

namespace {

constexpr wchar_t kDocumentProgId[] = L"Msxml2.DOMDocument";

// nodePath is an XPath evaluated from context, e.g. "Config/rvaClient" from the document. FindNode
// relies on a query that matches nothing leaving node empty rather than returning an error.
ComError SelectNode(IXMLDOMNode* context, const std::string& nodePath, ComPtr<IXMLDOMNode>& node) {
    Bstr query = MakeBstr(nodePath);
    return ComCheck(context->selectSingleNode(query.get(), node.put()), context, IID_IXMLDOMNode);
}

ComError GetXmlNodeName(IXMLDOMNode* node, std::string& name) {
    Bstr text;
    ComError error = ComCheck(node->get_nodeName(text.put()), node, IID_IXMLDOMNode);
    name = BstrToString(text.get());
    return error;
}

// The line a COM failure of the attribute update is logged with.
void LogComError(const ComError& error) {
    Log("Error: Code = %08lx Code meaning = %s Source = %s Description = %s", static_cast<unsigned long>(error.code),
        ComErrorMeaning(error.code).c_str(), error.source.c_str(), error.description.c_str());
}

// The line any other failure of the attribute update is logged with: what
// the parser reported about the document.
void LogParseError(IXMLDOMDocument* document) {
    // code stays 0 and reason stays empty when no parse error can be read, so the log line still
    // appears.
    long code = 0;
    std::string reason;
    ComPtr<IXMLDOMParseError> parseError;
    if (document != nullptr && SUCCEEDED(document->get_parseError(parseError.put())) && parseError) {
        parseError.get()->get_errorCode(&code);
        Bstr text;
        if (SUCCEEDED(parseError.get()->get_reason(text.put()))) reason = BstrToString(text.get());
    }
    Log("Error: XML exception occured, Error code : %d reason :  %s", static_cast<int>(code), reason.c_str());
}

// The document of a default-settings load, or the error that left none.
ComError LoadForLookup(const std::string& path, XmlDocument& document) {
    ComError error;
    // Util_LoadXmlDocument returns the document even when the file failed to load. Only a failed
    // instance creation leaves it empty and takes the error path here.
    document = Util_LoadXmlDocument(path, error);
    if (document) return ComError();
    Log("Failed to initiallize Xml Document :%s", path.c_str());
    // An empty document without a recorded error still reports E_POINTER, so the caller sees a
    // failure.
    return error ? error : ComFailure(E_POINTER);
}

// Loads `path` and selects `nodePath` in it; a node that is not there is
// logged with `missingFormat` and leaves `node` empty (not an error).
ComError FindNode(const std::string& path, const std::string& nodePath, const char* missingFormat,
                  XmlDocument& document, ComPtr<IXMLDOMNode>& node) {
    if (ComError error = LoadForLookup(path, document)) return error;
    if (ComError error = SelectNode(document.get(), nodePath, node)) return error;
    // missingFormat receives nodePath as its only %s argument.
    if (!node) Log(missingFormat, nodePath.c_str());
    return ComError();
}

ComError GetNodeText(const std::string& path, const std::string& nodePath, std::string& text, bool& result) {
    // The apartment is declared first, so every COM pointer below is destroyed before COM is
    // uninitialized.
    ComApartment com;
    if (FAILED(com.result())) return ComFailure(com.result());
    XmlDocument document;
    ComPtr<IXMLDOMNode> node;
    if (ComError error = FindNode(path, nodePath, "Could not find the xpath %s", document, node)) return error;
    // A missing node returns no error, with result still false.
    if (!node) return ComError();
    if (ComError error = GetXmlNodeText(node.get(), text)) return error;
    result = true;
    return ComError();
}

ComError SetNodeText(const std::string& path, const std::string& nodePath, const std::string& text, bool& result) {
    ComApartment com;
    if (FAILED(com.result())) return ComFailure(com.result());
    XmlDocument document;
    ComPtr<IXMLDOMNode> node;
    if (ComError error = FindNode(path, nodePath, "Could not find the xpath %s", document, node)) return error;
    if (!node) return ComError();
    if (ComError error = SetXmlNodeText(node.get(), text)) return error;
    // The whole document is written back to path. A failed save leaves result false even though
    // the node changed in memory.
    if (ComError error = SaveXmlDocument(document.get(), path)) return error;
    Log("File:%s has been modified successfully", path.c_str());
    result = true;
    return ComError();
}

ComError AppendChildElement(const std::string& path, const std::string& parentPath, const std::string& childName,
                            const std::string& text, bool& result) {
    ComApartment com;
    if (FAILED(com.result())) return ComFailure(com.result());
    XmlDocument document;
    ComPtr<IXMLDOMNode> parent;
    // The parent must already exist; nothing creates intermediate elements.
    if (ComError error = FindNode(path, parentPath, "Could not find the parent %s", document, parent)) return error;
    if (!parent) return ComError();

    Log("Creating New Node: %s", childName.c_str());
    Variant elementType = Variant::Int(NODE_ELEMENT);
    Bstr name = MakeBstr(childName);
    // An empty namespace URI creates the element without a namespace.
    Bstr noNamespace = MakeBstr("");
    ComPtr<IXMLDOMNode> child;
    if (ComError error = ComCheck(document.get()->createNode(elementType.get(), name.get(), noNamespace.get(),
                                                             child.put()),
                                  document.get(), IID_IXMLDOMDocument))
        return error;
    // A null child without a failing HRESULT is only logged and leaves result false.
    if (!child) {
        Log("ERROR: unable to create Node");
        return ComError();
    }
    if (ComError error = SetXmlNodeText(child.get(), text)) return error;
    ComPtr<IXMLDOMNode> appended;
    if (ComError error = ComCheck(parent.get()->appendChild(child.get(), appended.put()), parent.get(),
                                  IID_IXMLDOMNode))
        return error;
    if (!appended) {
        Log("ERROR: unable to append nodes in the XML file.");
        return ComError();
    }
    // Saving happens only after both setting the text and appending succeeded, so any earlier
    // failure leaves the file on disk untouched.
    if (ComError error = SaveXmlDocument(document.get(), path)) return error;
    Log("File:%s has been modified successfully", path.c_str());
    result = true;
    return ComError();
}

ComError SetRootAttribute(XmlDocument& document, const std::string& path, const std::string& elementName,
                          const std::string& attributeName, const std::string& value, bool& result) {
    // A creation failure is only logged here; result stays false and no ComError reaches the
    // caller.
    if (CreateXmlDocument(document)) {
        Log("ERROR: Failed to create Document instance");
        return ComError();
    }
    bool loaded = false;
    // Unlike Util_LoadXmlDocument, this load turns off asynchronous loading, validation and
    // external resolution before parsing. A parse failure comes back through loaded.
    if (ComError error = LoadXmlDocumentFixed(document.get(), path, loaded)) return error;
    if (!loaded) {
        Log("ERROR: Parsing error in the file: %s", path.c_str());
        return ComError();
    }
    ComPtr<IXMLDOMElement> root;
    if (ComError error = ComCheck(document.get()->get_documentElement(root.put()), document.get(),
                                  IID_IXMLDOMDocument))
        return error;
    if (!root) {
        Log("Document Element not found.");
        return ComError();
    }
    std::string rootName;
    if (ComError error = GetXmlNodeName(root.get(), rootName)) return error;
    Log("Document Element name in the xml: %s", rootName.c_str());
    // The root name must match exactly, case included.
    if (rootName != elementName) {
        Log("ERROR: DocumentElement:%s doesn't match the input:%s", rootName.c_str(), elementName.c_str());
        return ComError();
    }
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (ComError error = ComCheck(root.get()->get_attributes(attributes.put()), root.get(), IID_IXMLDOMElement))
        return error;
    if (!attributes) {
        Log("No Attribute defined for Document Element %s", elementName.c_str());
        return ComError();
    }
    ComPtr<IXMLDOMNode> attribute;
    Bstr name = MakeBstr(attributeName);
    if (ComError error = ComCheck(attributes.get()->getNamedItem(name.get(), attribute.put()), attributes.get(),
                                  IID_IXMLDOMNamedNodeMap))
        return error;
    // Only an existing attribute is changed; a missing one is logged and never added.
    if (!attribute) {
        Log("Did not find the Attribute %s", attributeName.c_str());
        return ComError();
    }

    std::string current;
    if (ComError error = GetXmlNodeText(attribute.get(), current)) return error;
    Log("Attribute value from file: %s from input:%s", current.c_str(), value.c_str());
    // An equal value counts as success without rewriting the file, so repeated runs leave it
    // untouched.
    if (current == value) {
        Log("Not updating the xml, as value in file and input is same");
        result = true;
        return ComError();
    }
    // put_text on an attribute node replaces the attribute's value.
    if (ComError error = SetXmlNodeText(attribute.get(), value)) return error;
    if (ComError error = SaveXmlDocument(document.get(), path)) return error;
    Log("File:%s has been saved successfully", path.c_str());
    result = true;
    return ComError();
}

}  // namespace

ComError CreateXmlDocument(XmlDocument& document) {
    CLSID clsid;
    // The class is looked up by ProgID on every call.
    const HRESULT found = ::CLSIDFromProgID(kDocumentProgId, &clsid);
    if (FAILED(found)) return ComFailure(found);
    const HRESULT created = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(document.put()));
    if (FAILED(created)) return ComFailure(created);
    // A successful HRESULT that still produced no interface is reported as E_NOINTERFACE.
    return document ? ComError() : ComFailure(E_NOINTERFACE);
}

XmlDocument Util_LoadXmlDocument(const std::string& path, ComError& error) {
    XmlDocument document;
    error = CreateXmlDocument(document);
    if (error) return XmlDocument();
    Variant source = Variant::String(path);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A failed load is only logged; the document is returned either way.
    if (FAILED(document.get()->load(source.get(), &loaded))) {
        Log("Error: load XML exception occured");
    } else if (loaded != VARIANT_TRUE) {
        Log("Failed to load file:%s", path.c_str());
    }
    return document;
}

ComError LoadXmlDocumentFixed(IXMLDOMDocument* document, const std::string& path, bool& loaded) {
    // loaded is reset first, so any early error return leaves it false.
    loaded = false;
    if (ComError error = ComCheck(document->put_async(VARIANT_FALSE), document, IID_IXMLDOMDocument)) return error;
    if (ComError error = ComCheck(document->put_validateOnParse(VARIANT_FALSE), document, IID_IXMLDOMDocument))
        return error;
    if (ComError error = ComCheck(document->put_resolveExternals(VARIANT_FALSE), document, IID_IXMLDOMDocument))
        return error;
    Variant source = Variant::String(path);
    VARIANT_BOOL success = VARIANT_FALSE;
    if (ComError error = ComCheck(document->load(source.get(), &success), document, IID_IXMLDOMDocument))
        return error;
    // A parse failure is reported through loaded, not as a ComError.
    loaded = success == VARIANT_TRUE;
    return ComError();
}

ComError SaveXmlDocument(IXMLDOMDocument* document, const std::string& path) {
    Variant target = Variant::String(path);
    return ComCheck(document->save(target.get()), document, IID_IXMLDOMDocument);
}

ComError GetXmlNodeText(IXMLDOMNode* node, std::string& text) {
    Bstr value;
    ComError error = ComCheck(node->get_text(value.put()), node, IID_IXMLDOMNode);
    // text is assigned even when get_text failed, before the error is returned.
    text = BstrToString(value.get());
    return error;
}

ComError SetXmlNodeText(IXMLDOMNode* node, const std::string& text) {
    Bstr value = MakeBstr(text);
    return ComCheck(node->put_text(value.get()), node, IID_IXMLDOMNode);
}

// Ignores the error from GetXmlNodeName and returns whatever name it produced.
std::string XmlNodeName(IXMLDOMNode* node) {
    std::string name;
    GetXmlNodeName(node, name);
    return name;
}

bool Util_GetNodeTextValue(const std::string& path, const std::string& nodePath, std::string& text) {
    Log("--- function: %s", "Util_GetNodeTextValue");
    bool result = false;
    // The ComError is only logged; the caller just sees false.
    if (GetNodeText(path, nodePath, text, result)) Log("Error: XML exception occured");
    return result;
}

bool Util_SetNodeTextValue(const std::string& path, const std::string& nodePath, const std::string& text) {
    Log("--- function: %s", "Util_SetNodeTextValue");
    bool result = false;
    if (SetNodeText(path, nodePath, text, result)) Log("Error: XML exception occured");
    return result;
}

bool Util_SearchAndAppend(const std::string& path, const std::string& nodePath, const std::string& text) {
    Log("--- function: %s", "Util_SearchAndAppend");
    std::string current;
    // An existing node counts as success whatever its text, and the file is not changed.
    if (Util_GetNodeTextValue(path, nodePath, current)) return true;

    // The last slash splits the path, e.g. "Config/rvaClient/upgradePort" gives parent
    // "Config/rvaClient" and child "upgradePort". A path without a slash cannot be appended to.
    const size_t slash = nodePath.rfind('/');
    if (slash == std::string::npos) {
        Log("Error: Cannot parse parent tag: %s", nodePath.c_str());
        return false;
    }
    const std::string parentPath = nodePath.substr(0, slash);
    const std::string childName = nodePath.substr(slash + 1);
    Log("Paths parent:%s,child:%s", parentPath.c_str(), childName.c_str());
    bool result = false;
    if (AppendChildElement(path, parentPath, childName, text, result)) Log("Error: XML exception occured:");
    return result;
}

bool Util_SetDocumentElementAttributeValue(const std::string& path, const std::string& elementName,
                                           const std::string& attributeName, const std::string& value) {
    Log("--- function: %s", "Util_SetDocumentElementAttributeValue");
    // The apartment is created before document, so the document is released while COM is still
    // initialized.
    ComApartment com;
    if (FAILED(com.result())) {
        Log("Failed to initialize COM environment");
        return false;
    }
    XmlDocument document;
    bool result = false;
    // document is declared outside the try block so the handler can still read its parse error.
    try {
        if (ComError error = SetRootAttribute(document, path, elementName, attributeName, value, result))
            LogComError(error);
    } catch (const std::exception&) {
        // Anything but a COM failure (running out of memory while converting
        // text): what the parser knows is all there is to say.
        result = false;
        LogParseError(document.get());
    }
    return result;
}
