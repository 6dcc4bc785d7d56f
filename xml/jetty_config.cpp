/*
 * Custom actions that update and roll back the Jetty SSL configuration of an install. The update
 * action reads the install directory, temp directory and new version from CustomActionData, sets
 * the SSL file's root class and adds any missing HSTS customizer arguments. When the registry
 * records an installed version, it replaces both configuration files with the release's copies if
 * the release is newer, backs the current files up to a time-stamped directory and adds missing
 * cipher-suite Items. Each XML edit runs through RunAppendOperation, which owns the COM apartment
 * and document for one load, edit and save. The recorded backup path is what the rollback action
 * copies back from.
 */
#include "xml/jetty_config.h"

#include "frame/frame.h"
#include "util/log.h"
#include "frame/session.h"
#include "util/file.h"
#include "util/registry.h"
#include "util/text.h"
#include "xml/jetty_version.h"

#include <cctype>
#include <climits>
#include <vector>

namespace {

constexpr char kFieldSeparator = ';';
constexpr char kCustomizerClass[] = "org.eclipse.jetty.server.SecureRequestCustomizer";
constexpr char kSslContextFactoryClass[] = "org.eclipse.jetty.util.ssl.SslContextFactory$Server";
// Buffer for the installed version read from the registry, terminator included.
constexpr DWORD kJettyVersionCapacity = 512;
// Buffer for the recorded backup directory, terminator included.
constexpr DWORD kBackupPathCapacity = 1024;

// The HTTPS customizer arguments, in the order they are added. Each one's
// Property is named "jetty.ssl." followed by the argument's name.
struct HstsArgument {
    // Written as the Arg's "name" attribute and, after "jetty.ssl.", as its Property's name.
    const char* name;
    const char* type;
    // Becomes the Property's "default" attribute.
    const char* defaultValue;
};
constexpr HstsArgument kHstsArguments[] = {
    {"sniHostCheck", "boolean", "false"},
    {"stsMaxAgeSeconds", "int", "31536000"},
    {"stsIncludeSubdomains", "boolean", "true"},
};
// Sizes the present[] array, so the table and the marking loops stay in step.
constexpr size_t kHstsArgumentCount = sizeof(kHstsArguments) / sizeof(kHstsArguments[0]);

// The cipher-suite names of the SSL file's "Item" list, in the order they are added.
constexpr const char* kCipherSuites[] = {
    "SSL_RSA_WITH_3DES_EDE_CBC_SHA",       "SSL_RSA_WITH_RC4_128_SHA",
    "SSL_RSA_WITH_RC4_128_MD5",            "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA",
    "TLS_ECDHE_RSA_WITH_RC4_128_SHA",      "TLS_ECDH_ECDSA_WITH_AES_256_CBC_SHA",
    "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256",
};
// Sizes the present[] array of AppendCiphers; each entry is added if no Item already holds it.
constexpr size_t kCipherSuiteCount = sizeof(kCipherSuites) / sizeof(kCipherSuites[0]);

using NodeList = std::vector<ComPtr<IXMLDOMNode>>;

// --- DOM walking ------------------------------------------------------------

ComError CollectNodes(IXMLDOMNodeList* list, NodeList& nodes) {
    // Appends to `nodes` without clearing it; items that come back null are skipped.
    long length = 0;
    if (ComError error = ComCheck(list->get_length(&length), list, IID_IXMLDOMNodeList)) return error;
    for (long i = 0; i < length; ++i) {
        ComPtr<IXMLDOMNode> node;
        if (ComError error = ComCheck(list->get_item(i, node.put()), list, IID_IXMLDOMNodeList)) return error;
        if (node) nodes.push_back(std::move(node));
    }
    return ComError();
}

ComError AsElement(IXMLDOMNode* node, ComPtr<IXMLDOMElement>& element) {
    // A node that is not an element fails the QueryInterface, and that failure comes back as a
    // ComError.
    return ComCheck(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element.put())), node,
                    IID_IXMLDOMNode);
}

// All elements named `tag` below `scope`, in document order.
ComError ElementsNamed(IXMLDOMNode* scope, const char* tag, NodeList& nodes) {
    ComPtr<IXMLDOMElement> element;
    if (ComError error = AsElement(scope, element)) return error;
    ComPtr<IXMLDOMNodeList> list;
    Bstr name = MakeBstr(tag);
    if (ComError error = ComCheck(element.get()->getElementsByTagName(name.get(), list.put()), element.get(),
                                  IID_IXMLDOMElement))
        return error;
    // getElementsByTagName searches every descendant; a success that gives no list becomes
    // E_POINTER, so callers need not check for null.
    if (!list) return ComFailure(E_POINTER);
    return CollectNodes(list.get(), nodes);
}

// The element children of `parent`, in order.
ComError ElementChildren(IXMLDOMNode* parent, NodeList& children) {
    ComPtr<IXMLDOMNodeList> list;
    if (ComError error = ComCheck(parent->get_childNodes(list.put()), parent, IID_IXMLDOMNode)) return error;
    if (!list) return ComFailure(E_POINTER);
    NodeList all;
    if (ComError error = CollectNodes(list.get(), all)) return error;
    for (ComPtr<IXMLDOMNode>& node : all) {
        DOMNodeType type = NODE_INVALID;
        if (ComError error = ComCheck(node.get()->get_nodeType(&type), node.get(), IID_IXMLDOMNode)) return error;
        // Text, comment and whitespace nodes are dropped, leaving only the elements.
        if (type == NODE_ELEMENT) children.push_back(std::move(node));
    }
    return ComError();
}

// A VARIANT read as text; a value that has no text form (a missing
// attribute reads as null) is an error.
ComError VariantText(const VARIANT& value, std::string& text) {
    Variant converted;
    // The converted copy owns its BSTR and frees it on return; `value` itself is not changed.
    const HRESULT changed = ::VariantChangeType(converted.put(), const_cast<VARIANT*>(&value), 0, VT_BSTR);
    if (FAILED(changed)) return ComFailure(changed);
    text = BstrToString(converted.get().bstrVal);
    return ComError();
}

ComError AttributeText(IXMLDOMNode* node, const char* attribute, std::string& text) {
    ComPtr<IXMLDOMElement> element;
    if (ComError error = AsElement(node, element)) return error;
    Bstr name = MakeBstr(attribute);
    Variant value;
    if (ComError error = ComCheck(element.get()->getAttribute(name.get(), value.put()), element.get(),
                                  IID_IXMLDOMElement))
        return error;
    return VariantText(value.get(), text);
}

ComError DocumentElement(IXMLDOMDocument* document, ComPtr<IXMLDOMNode>& root) {
    ComPtr<IXMLDOMElement> element;
    if (ComError error = ComCheck(document->get_documentElement(element.put()), document, IID_IXMLDOMDocument))
        return error;
    if (!element) return ComFailure(E_POINTER);
    return ComCheck(element.get()->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(root.put())),
                    element.get(), IID_IXMLDOMElement);
}

// Both append operations load the same way and log the same lines.
ComError LoadForAppend(IXMLDOMDocument* document, const std::string& path, bool& loaded) {
    Log("Load input document. MSXML default for load is to validate while parsing.");
    // `loaded` false with no error means the file did not parse; callers log this and stop without
    // saving.
    if (ComError error = LoadXmlDocumentFixed(document, path, loaded)) return error;
    Log("Check for load, parse, or validation errors");
    return ComError();
}

// Saves the document whether or not anything was added.
ComError SaveAppended(IXMLDOMDocument* document, const std::string& path, bool added) {
    // The save runs whether or not anything was added, so an unchanged file is written back as it
    // was loaded.
    if (added) Log("Writing updated file");
    if (ComError error = SaveXmlDocument(document, path)) return error;
    if (!added) Log("NO append required");
    Log("successfully saved %s", path.c_str());
    return ComError();
}

// --- HTTPS customizer arguments --------------------------------------------

// The customizer element: below the first child of the root under which a
// "New" element of the customizer class exists (the last such one there).
ComError FindCustomizer(IXMLDOMNode* root, ComPtr<IXMLDOMNode>& customizer) {
    // Only the root's direct element children are tried, each searched through all its
    // descendants.
    NodeList children;
    if (ComError error = ElementChildren(root, children)) return error;
    for (const ComPtr<IXMLDOMNode>& child : children) {
        NodeList candidates;
        if (ComError error = ElementsNamed(child.get(), "New", candidates)) return error;
        bool found = false;
        for (ComPtr<IXMLDOMNode>& candidate : candidates) {
            std::string className;
            if (ComError error = AttributeText(candidate.get(), "class", className)) return error;
            // A later match under the same child replaces an earlier one, so the last customizer
            // in document order wins; the search stops at the first child that had any.
            if (className == kCustomizerClass) {
                customizer = std::move(candidate);
                Log("Requested parent tag found.");
                found = true;
            }
        }
        if (found) break;
    }
    return ComError();
}

// Marks the arguments that `customizer` holds already; `count` counts every
// one found, duplicates included.
ComError FindHstsArguments(IXMLDOMNode* customizer, bool (&present)[kHstsArgumentCount], int& count) {
    NodeList arguments;
    // Every Arg descendant counts, including any nested deeper inside the customizer.
    if (ComError error = ElementsNamed(customizer, "Arg", arguments)) return error;
    for (const ComPtr<IXMLDOMNode>& argument : arguments) {
        ComPtr<IXMLDOMNamedNodeMap> attributes;
        if (ComError error = ComCheck(argument.get()->get_attributes(attributes.put()), argument.get(),
                                      IID_IXMLDOMNode))
            return error;
        if (!attributes) {
            Log("No Attribute defined for Document Element %s", XmlNodeName(argument.get()).c_str());
            continue;
        }
        ComPtr<IXMLDOMNode> nameAttribute;
        Bstr name = MakeBstr("name");
        if (ComError error = ComCheck(attributes.get()->getNamedItem(name.get(), nameAttribute.put()),
                                      attributes.get(), IID_IXMLDOMNamedNodeMap))
            return error;
        if (!nameAttribute) {
            // An Arg without a name attribute is logged and skipped, not treated as a failure.
            Log("Did not find the Attribute: class in %s", XmlNodeName(argument.get()).c_str());
            continue;
        }
        std::string value;
        if (ComError error = GetXmlNodeText(nameAttribute.get(), value)) return error;
        // A duplicate name counts again: two sniHostCheck and one stsMaxAgeSeconds give count 3
        // while stsIncludeSubdomains is still unmarked.
        for (size_t i = 0; i < kHstsArgumentCount; ++i) {
            if (value == kHstsArguments[i].name) {
                present[i] = true;
                ++count;
            }
        }
    }
    return ComError();
}

ComError AppendHsts(IXMLDOMDocument* document, const std::string& path, bool& result) {
    bool loaded = false;
    if (ComError error = LoadForAppend(document, path, loaded)) return error;
    // A parse failure returns no error but leaves `result` false, so Util_AppendHstsNodes reports
    // failure.
    if (!loaded) {
        Log("ERROR: Parsing error for jetty-ofw-ssl.xml");
        return ComError();
    }
    ComPtr<IXMLDOMNode> root;
    if (ComError error = DocumentElement(document, root)) return error;
    Log("Document Element name:  %s", XmlNodeName(root.get()).c_str());

    ComPtr<IXMLDOMNode> customizer;
    if (ComError error = FindCustomizer(root.get(), customizer)) return error;
    // Without a customizer nothing is added or saved, and `result` stays false.
    if (!customizer) {
        Log("parent tag with attribute class=%s not found.", kCustomizerClass);
        return ComError();
    }

    bool present[kHstsArgumentCount] = {};
    int count = 0;
    if (ComError error = FindHstsArguments(customizer.get(), present, count)) return error;
    bool allPresent = true;
    for (bool found : present) allPresent = allPresent && found;
    // Three names that are all different: nothing to do. (Three found with a
    // duplicate among them still leave one to add.)
    if (count == static_cast<int>(kHstsArgumentCount) && allPresent) {
        Log("Child nodes already present exiting update.");
        result = true;
        return ComError();
    }

    bool added = false;
    // Only the unmarked arguments are appended, in table order, each as an Arg holding one
    // Property.
    for (size_t i = 0; i < kHstsArgumentCount; ++i) {
        if (present[i]) continue;
        const HstsArgument& argument = kHstsArguments[i];
        bool created = false;
        // Because the attributes sit in std::map, the Arg gets "name" before "type" and the
        // Property gets "default" before "name", whatever order is written here.
        if (ComError error = AppendArgWithProperty(
                document, customizer.get(), {{"name", argument.name}, {"type", argument.type}},
                {{"default", argument.defaultValue}, {"name", std::string("jetty.ssl.") + argument.name}}, created))
            return error;
        // `created` false means an element came back null; nothing is saved and `result` stays
        // false.
        if (!created) {
            Log("ERROR: unable to create Node");
            return ComError();
        }
        Log("%s Node added.", argument.name);
        added = true;
    }
    if (ComError error = SaveAppended(document, path, added)) return error;
    result = true;
    return ComError();
}

// --- cipher-suite names -----------------------------------------------------

ComError AppendCiphers(IXMLDOMDocument* document, const std::string& path, bool& result) {
    bool loaded = false;
    if (ComError error = LoadForAppend(document, path, loaded)) return error;
    if (!loaded) {
        Log("ERROR: Parsing error");
        return ComError();
    }
    ComPtr<IXMLDOMNode> root;
    if (ComError error = DocumentElement(document, root)) return error;
    Log("Document Element name:  %s", XmlNodeName(root.get()).c_str());

    // The names already listed, and the list the last "Item" belongs to.
    bool present[kCipherSuiteCount] = {};
    // `target` is overwritten for every Item, so it ends as the parent of the last Item found in
    // document order.
    ComPtr<IXMLDOMNode> target;
    NodeList children;
    if (ComError error = ElementChildren(root.get(), children)) return error;
    for (const ComPtr<IXMLDOMNode>& child : children) {
        NodeList items;
        if (ComError error = ElementsNamed(child.get(), "Item", items)) return error;
        Log("Children Length: %d", static_cast<int>(items.size()));
        for (const ComPtr<IXMLDOMNode>& item : items) {
            if (ComError error = ComCheck(item.get()->get_parentNode(target.put()), item.get(), IID_IXMLDOMNode))
                return error;
            ComPtr<IXMLDOMNode> first;
            if (ComError error = ComCheck(item.get()->get_firstChild(first.put()), item.get(), IID_IXMLDOMNode))
                return error;
            // An Item with no child gives no name, but it has already set `target`.
            if (!first) continue;
            Variant value;
            if (ComError error = ComCheck(first.get()->get_nodeValue(value.put()), first.get(), IID_IXMLDOMNode))
                return error;
            // An item holding an element has no value of its own: no name.
            std::string text;
            // An element child reports a null value, so `text` stays empty and matches no name.
            if (value.get().vt != VT_NULL && value.get().vt != VT_EMPTY) {
                if (ComError error = VariantText(value.get(), text)) return error;
            }
            // Names match exactly, case included.
            for (size_t i = 0; i < kCipherSuiteCount; ++i) {
                if (text == kCipherSuites[i]) {
                    present[i] = true;
                    break;
                }
            }
        }
    }

    bool added = false;
    for (size_t i = 0; i < kCipherSuiteCount; ++i) {
        if (present[i]) continue;
        // createNode with NODE_ELEMENT and an empty namespace URI gives a plain "Item" element.
        Variant elementType = Variant::Int(NODE_ELEMENT);
        Bstr name = MakeBstr("Item");
        Bstr noNamespace = MakeBstr("");
        ComPtr<IXMLDOMNode> item;
        if (ComError error = ComCheck(document->createNode(elementType.get(), name.get(), noNamespace.get(),
                                                           item.put()),
                                      document, IID_IXMLDOMDocument))
            return error;
        if (!item) {
            Log("ERROR: unable to create Node");
            return ComError();
        }
        if (ComError error = SetXmlNodeText(item.get(), kCipherSuites[i])) return error;
        // A file without any "Item" has no list to add to.
        if (!target) return ComFailure(E_POINTER);
        ComPtr<IXMLDOMNode> appended;
        if (ComError error = ComCheck(target.get()->appendChild(item.get(), appended.put()), target.get(),
                                      IID_IXMLDOMNode))
            return error;
        if (!appended) {
            Log("ERROR: unable to append nodes in the XML file.");
            return ComError();
        }
        added = true;
    }
    if (ComError error = SaveAppended(document, path, added)) return error;
    result = true;
    return ComError();
}

// Runs one append operation on a document of its own; any COM failure is
// one log line and FALSE.
bool RunAppendOperation(const char* name, const std::string& path,
                        ComError (*operation)(IXMLDOMDocument*, const std::string&, bool&)) {
    Log("--- function: %s", name);
    // `document` is declared after `com`, so the document is released before CoUninitialize runs.
    ComApartment com;
    if (FAILED(com.result())) {
        Log("Failed to initialize COM environment");
        return false;
    }
    XmlDocument document;
    if (CreateXmlDocument(document)) {
        Log("ERROR: Failed to create Document instance");
        return false;
    }
    bool result = false;
    // A ComError gives false even if the operation had already set `result`.
    if (operation(document.get(), path, result)) {
        Log(" Exception caught in %s", name);
        return false;
    }
    return result;
}

// --- versions, backups, registry ---------------------------------------------

bool WriteBackupPath(const std::string& backupDir) {
    // The stored string ends in its terminating null, as REG_SZ data should.
    return Util_SetRegValue(HKEY_LOCAL_MACHINE, kJettyRegistryKey, kJettyBackupPathValue, REG_SZ,
                            backupDir.c_str(), static_cast<DWORD>(backupDir.size() + 1), REG_OPTION_NON_VOLATILE,
                            true);
}

std::string ReadCustomActionData(MSIHANDLE session) {
    // An empty value is logged as a failed read, and both callers then fail the action.
    const std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    if (data.empty()) Log("ERROR: Failed to retrieve CustomActionData");
    return data;
}

// Copies both files of the install directory into a backup directory of the
// current time (step 8 of the update): 0, or 1603 when a copy failed; false
// in `created` when the directory could not be made.
UINT BackupCurrentFiles(const std::string& installDir, const std::string& backupDir, bool& created) {
    Log("info: The installPath=%s", installDir.c_str());
    // The directory must exist before copying; if it cannot be made, the caller fails the action.
    created = Util_CreateDirectory(backupDir);
    if (!created) return ERROR_INSTALL_FAILURE;
    UINT result = ERROR_SUCCESS;
    for (const char* name : kJettyConfigFiles) {
        const std::string source = installDir + name;
        // A failed copy is logged and the loop goes on, so the other file is still backed up.
        if (!Util_CopyFile(source, backupDir + name)) {
            Log("ERROR: %s file not backed up.", source.c_str());
            result = ERROR_INSTALL_FAILURE;
        }
    }
    return result;
}

SYSTEMTIME LocalNow() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return now;
}

UINT UpdateJettyConfig(MSIHANDLE session) {
    // CustomActionData of OVUpdateJettyConfigFiles: OVFW_DIR;TEMP_DIR;JettyVersion
    const std::string data = ReadCustomActionData(session);
    if (data.empty()) return ERROR_INSTALL_FAILURE;
    size_t position = 0;
    // Fields are taken from the left as OVFW_DIR, TEMP_DIR and JettyVersion; any that are missing
    // come back empty.
    const std::string installField = Util_Tokenize(data, kFieldSeparator, position);
    const std::string tempDir = Util_Tokenize(data, kFieldSeparator, position);
    const std::string newVersion = Util_Tokenize(data, kFieldSeparator, position);
    if (installField.empty()) {
        Log("ERROR: The CustomActionData property has no OVFW_DIR info.");
        return ERROR_INSTALL_FAILURE;
    }
    const std::string installDir = Util_SetTrailingBackslash(installField, true);
    const std::string sslFile = installDir + kJettySslConfigFile;

    // The root class and the HSTS arguments are applied before TEMP_DIR and JettyVersion are
    // checked, so they are written even when those fields are missing.
    if (!Util_SetDocumentElementAttributeValue(sslFile, "Configure", "class", kSslContextFactoryClass)) {
        Log("ERROR: Failed to set the attribute value in file : %s", sslFile.c_str());
        return ERROR_INSTALL_FAILURE;
    }
    if (!Util_AppendHstsNodes(sslFile)) {
        Log("ERROR: Failed to add hsts header nodes in file : %s", sslFile.c_str());
        return ERROR_INSTALL_FAILURE;
    }
    if (tempDir.empty()) {
        Log("ERROR: The CustomActionData property has no TEMP_DIR info.");
        return ERROR_INSTALL_FAILURE;
    }
    if (newVersion.empty()) {
        Log("ERROR: The CustomActionData property has no JettyVersion info.");
        return ERROR_INSTALL_FAILURE;
    }

    // Without the product's key or its Jetty version there is nothing to
    // compare with: no version update, no backup, no cipher names.
    char installedVersion[kJettyVersionCapacity] = {};
    // No key or no readable version ends the action with success after the two edits above.
    if (!Util_DoesKeyExist(HKEY_LOCAL_MACHINE, kJettyRegistryKey, true) ||
        !Util_GetRegString(HKEY_LOCAL_MACHINE, kJettyRegistryKey, kJettyVersionValue, installedVersion,
                           sizeof(installedVersion), true))
        return ERROR_SUCCESS;

    UINT result = ERROR_SUCCESS;
    std::string versionUpdateDir;
    // Equal or older versions skip the replacement and go straight to the backup.
    if (IsNewerJettyVersion(installedVersion, newVersion)) {
        Log("jetty config needs to be updated.");
        // The release's files are taken from the "ofw" folder under TEMP_DIR.
        const std::string newDir = Util_SetTrailingBackslash(AppendPath(tempDir, "ofw"), true);
        // Moves the installed files into a time-stamped backup and copies the release's files in
        // their place; `versionUpdateDir` receives that backup directory.
        result = BackupOverwriteJettyConfgFiles(installDir, newDir, versionUpdateDir);
        // If the registry write fails, the action ends with success, skipping the second backup
        // and the cipher names.
        if (result == ERROR_SUCCESS && !WriteBackupPath(versionUpdateDir)) {
            Log("Setup Failed to write jetty config back up path information to registry.");
            return ERROR_SUCCESS;
        }
    }

    bool created = false;
    // Passing `versionUpdateDir` keeps this backup out of the directory the version update just
    // filled when both fall within the same minute.
    const std::string backupDir = CurrentFilesBackupDirectory(installDir, LocalNow(), versionUpdateDir);
    Log("INFO: Backing up the jetty config files to %s", backupDir.c_str());
    // A failed copy makes the action fail; the backup path is then not recorded, but the cipher
    // names are still added.
    if (BackupCurrentFiles(installDir, backupDir, created) != ERROR_SUCCESS) result = ERROR_INSTALL_FAILURE;
    // A backup directory that could not be made ends the action at once.
    if (!created) return ERROR_INSTALL_FAILURE;
    if (result == ERROR_SUCCESS && !WriteBackupPath(backupDir)) {
        Log("Setup Failed to write jetty config back up path information to registry.");
        return ERROR_SUCCESS;
    }

    // The cipher names are added after the backup, so the backup holds the files as they were
    // before this step.
    if (!Util_AppendNodes(sslFile)) {
        Log("ERROR:  Append Nodes was not successful.");
        result = ERROR_INSTALL_FAILURE;
    }
    Log(" exiting ");
    return result;
}

UINT RollbackJettyConfig(MSIHANDLE session) {
    // CustomActionData of OVRollbackJettyUpdateConfig: OVFW_DIR
    const std::string data = ReadCustomActionData(session);
    if (data.empty()) return ERROR_INSTALL_FAILURE;
    size_t position = 0;
    const std::string installField = Util_Tokenize(data, kFieldSeparator, position);
    if (installField.empty()) {
        Log("ERROR: The CustomActionData property has no OVFW_DIR info.");
        return ERROR_INSTALL_FAILURE;
    }
    char backupPath[kBackupPathCapacity] = {};
    // A missing value, a failed read or an empty path all mean no backup was recorded, and the
    // rollback succeeds without copying anything.
    if (!Util_GetRegString(HKEY_LOCAL_MACHINE, kJettyRegistryKey, kJettyBackupPathValue, backupPath,
                           sizeof(backupPath), true) ||
        backupPath[0] == '\0') {
        Log("INFO: No jetty config backup recorded; nothing to restore.");
        return ERROR_SUCCESS;
    }
    const std::string backupDir = Util_SetTrailingBackslash(backupPath, true);
    const std::string installDir = Util_SetTrailingBackslash(installField, true);
    for (const char* name : kJettyConfigFiles) {
        const std::string source = backupDir + name;
        const std::string target = installDir + name;
        // The first failed copy stops the rollback, leaving any file copied before it already
        // restored.
        if (!Util_CopyFile(source, target)) {
            Log("ERROR: %s file not copied. to dest %s", source.c_str(), target.c_str());
            return ERROR_INSTALL_FAILURE;
        }
    }
    Log(" exiting ");
    return ERROR_SUCCESS;
}

}  // namespace

bool IsNewerJettyVersion(const std::string& installed, const std::string& newer) {
    Log("Info: Installed Jetty Version = %s, New available version =%s", installed.c_str(), newer.c_str());
    // The new version is passed first, so a positive comparison means it ranks above the installed
    // one.
    return CompareJettyVersions(newer, installed) > 0;
}

std::string JettyBackupDirectory(const std::string& installDir, const SYSTEMTIME& now) {
    // The stamp is year, month, day, hour and minute as 4, 2, 2, 2 and 2 digits, added directly
    // after what AppendPath gives, with a closing backslash; two calls in the same minute
    // therefore give the same name.
    return AppendPath(installDir, "JETTYCONFIG.old") +
           Util_Format("%04d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute) + "\\";
}

std::string CurrentFilesBackupDirectory(const std::string& installDir, const SYSTEMTIME& now,
                                        const std::string& versionUpdateDir) {
    const std::string directory = JettyBackupDirectory(installDir, now);
    // The name changes only on a case-insensitive match with the version-update backup: its final
    // backslash is cut and "-2\" added, so "...old<stamp>\" becomes "...old<stamp>-2\".
    if (versionUpdateDir.empty() || _stricmp(directory.c_str(), versionUpdateDir.c_str()) != 0) return directory;
    return directory.substr(0, directory.size() - 1) + "-2\\";
}

UINT BackupOverwriteJettyConfgFiles(const std::string& installDir, const std::string& newDir, std::string& backupDir) {
    Log("--- CA exec: %s", "BackupOverwriteJettyConfgFiles");
    Log("info: The installPath=%s", installDir.c_str());
    if (installDir.empty()) {
        Log("INFO: installPath is empty");
        return ERROR_INSTALL_FAILURE;
    }
    // `backupDir` is set before the directory is made, so the caller holds the intended path even
    // if creation fails.
    backupDir = JettyBackupDirectory(installDir, LocalNow());
    if (!Util_CreateDirectory(backupDir)) return ERROR_INSTALL_FAILURE;

    const std::string install = Util_SetTrailingBackslash(installDir, true);
    const std::string release = Util_SetTrailingBackslash(newDir, true);
    UINT result = ERROR_SUCCESS;
    for (const char* name : kJettyConfigFiles) {
        const std::string installed = install + name;
        // Each installed file is moved out before the release's copy takes its place; a failed
        // move or copy marks failure, but the loop goes on to the next file.
        if (!Util_MoveFile(installed, backupDir + name)) {
            Log("ERROR: %s file not backed up.", installed.c_str());
            result = ERROR_INSTALL_FAILURE;
        }
        const std::string source = release + name;
        if (!Util_CopyFile(source, installed)) {
            Log("ERROR: %s file not copied. to dest %s", source.c_str(), installed.c_str());
            result = ERROR_INSTALL_FAILURE;
        }
    }
    return result;
}

ComError AppendArgWithProperty(IXMLDOMDocument* document, IXMLDOMNode* parent,
                               const std::map<std::string, std::string>& argAttributes,
                               const std::map<std::string, std::string>& propertyAttributes, bool& created) {
    // `created` stays false until both elements exist, so a null element returns no error with
    // `created` false.
    created = false;
    auto makeElement = [document](const char* tag, const std::map<std::string, std::string>& attributes,
                                  ComPtr<IXMLDOMElement>& element) -> ComError {
        Bstr name = MakeBstr(tag);
        if (ComError error = ComCheck(document->createElement(name.get(), element.put()), document,
                                      IID_IXMLDOMDocument))
            return error;
        // A success that gives no element leaves `element` empty for the caller to check.
        if (!element) return ComError();
        // std::map walks the names in sorted order.
        for (const auto& attribute : attributes) {
            Bstr attributeName = MakeBstr(attribute.first);
            Variant value = Variant::String(attribute.second);
            if (ComError error = ComCheck(element.get()->setAttribute(attributeName.get(), value.get()),
                                          element.get(), IID_IXMLDOMElement))
                return error;
        }
        return ComError();
    };
    ComPtr<IXMLDOMElement> argument, property;
    if (ComError error = makeElement("Arg", argAttributes, argument)) return error;
    if (!argument) return ComError();
    if (ComError error = makeElement("Property", propertyAttributes, property)) return error;
    if (!property) return ComError();
    // `created` is set before the appends, so an append that fails reports its error with
    // `created` already true.
    created = true;
    ComPtr<IXMLDOMNode> appended;
    // The Property goes inside the Arg before the Arg is attached to `parent`.
    if (ComError error = ComCheck(argument.get()->appendChild(property.get(), appended.put()), argument.get(),
                                  IID_IXMLDOMElement))
        return error;
    return ComCheck(parent->appendChild(argument.get(), appended.put()), parent, IID_IXMLDOMNode);
}

bool Util_AppendHstsNodes(const std::string& path) {
    // Loads, edits and saves `path` in its own COM apartment; true only when the customizer was
    // found and every argument is present or was added.
    return RunAppendOperation("Util_AppendHstsNodes", path, AppendHsts);
}

// Loads, edits and saves `path` in its own COM apartment; true only when the file parsed and every
// missing cipher name was appended and saved.
bool Util_AppendNodes(const std::string& path) { return RunAppendOperation("Util_AppendNodes", path, AppendCiphers); }

KDR_CUSTOM_ACTION OVUpdateJettyConfigFiles(MSIHANDLE session) {
    CaFrame frame("OVUpdateJettyConfigFiles");
    return UpdateJettyConfig(session);
}

KDR_CUSTOM_ACTION OVRollbackJettyUpdateConfig(MSIHANDLE session) {
    CaFrame frame("OVRollbackJettyUpdateConfig");
    return RollbackJettyConfig(session);
}
