// The embedded web server's configuration: "jetty-ofw.xml" and
// "jetty-ofw-ssl.xml" in the install directory. OVUpdateJettyConfigFiles
// (deferred) brings the SSL file up to the form the new server expects:
// the root element's class, three HTTPS customizer arguments, the new
// release's copies of both files when its Jetty version is higher than the
// installed one, a backup of both files recorded in the registry, and the
// cipher-suite names of the SSL file's "Item" list. OVRollbackJettyUpdateConfig
// copies the two files back from the recorded backup.
#pragma once

#include "xml/xml_document.h"

#include <windows.h>
#include <msi.h>

#include <map>
#include <string>

// The two files, always handled in this order.
inline constexpr const char* const kJettyConfigFiles[] = {"jetty-ofw.xml", "jetty-ofw-ssl.xml"};
inline constexpr const char kJettySslConfigFile[] = "jetty-ofw-ssl.xml";

// HKEY_LOCAL_MACHINE, 64-bit view, with the 32-bit path written out.
inline constexpr const char kJettyRegistryKey[] = "SOFTWARE\\Wow6432Node\\Olvane, Inc.\\Olvane Fleetward";
inline constexpr const char kJettyVersionValue[] = "JettyVersion";
inline constexpr const char kJettyBackupPathValue[] = "JettyConfigBackupPath";

// TRUE when the dotted version `newer` is higher than `installed`; the first
// three fields count, each by its leading digits (none, or a missing field,
// reads as 0).
bool IsNewerJettyVersion(const std::string& installed, const std::string& newer);

// The backup directory for local time `now`: the install directory joined
// with "JETTYCONFIG.old", then "YYYYMMDDhhmm", then a backslash.
std::string JettyBackupDirectory(const std::string& installDir, const SYSTEMTIME& now);
// The directory the backup of the current files goes to: that of `now`,
// unless the version update of the same run moved the old files into that
// very directory (`versionUpdateDir`, "" when there was none), in which case
// it is the same name with "-2" before the final backslash. Both backups of
// a run within one minute thus survive.
std::string CurrentFilesBackupDirectory(const std::string& installDir, const SYSTEMTIME& now,
                                        const std::string& versionUpdateDir);

// Moves both files from the install directory into a new backup directory
// (returned in `backupDir`) and copies the new release's files from `newDir`
// in their place. Every file is attempted; 0, or 1603 when any step failed.
UINT BackupOverwriteJettyConfgFiles(const std::string& installDir, const std::string& newDir, std::string& backupDir);

// Adds the missing HTTPS customizer arguments (sniHostCheck,
// stsMaxAgeSeconds, stsIncludeSubdomains) to the SSL file. TRUE when they
// are all there afterwards and the file, where changed, was saved.
bool Util_AppendHstsNodes(const std::string& path);
// Adds the missing cipher-suite names to the list holding the file's last
// "Item" element. TRUE when the file was saved.
bool Util_AppendNodes(const std::string& path);
// One "Arg" element holding one empty "Property" element, appended to
// `parent` as its last child; attributes are set in the order of their names.
// `created` tells whether both elements could be created.
ComError AppendArgWithProperty(IXMLDOMDocument* document, IXMLDOMNode* parent,
                               const std::map<std::string, std::string>& argAttributes,
                               const std::map<std::string, std::string>& propertyAttributes, bool& created);

extern "C" {
UINT __stdcall OVUpdateJettyConfigFiles(MSIHANDLE session);
UINT __stdcall OVRollbackJettyUpdateConfig(MSIHANDLE session);
}
