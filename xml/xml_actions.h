// The product's own XML configuration in the install directory:
// OVUpdateVarrowXML (deferred) brings "kdr-varrow.xml" up to date for the new
// release and has the install-utility tool regenerate the XML configuration
// from the configuration values file; OVBackupXMLFiles keeps time-stamped
// copies of three configuration files; OVRestoreXMLFileAttrib resets the
// file attributes of the configuration files of the edition being installed.
#pragma once

#include <windows.h>
#include <msi.h>

#include <string>
#include <vector>

inline constexpr const char kVarrowConfigFile[] = "kdr-varrow.xml";
inline constexpr int kVarrowXmlNotUpdatedMessage = 25039;

// The files OVBackupXMLFiles copies, in order.
inline constexpr const char* const kBackedUpXmlFiles[] = {"kdr-varrow.xml", "downloadConfig.xml", "extension.xml"};

// Suffix of the backup copies for `secondsSince1970` (UTC): its low 32 bits
// as lower-case hexadecimal digits without leading zeros.
std::string XmlBackupSuffix(unsigned long long secondsSince1970);

// The configuration files of the edition named `productName` (compared
// without regard to case); no file for any other name.
std::vector<std::string> XmlFilesOfProduct(const std::string& productName);

extern "C" {
UINT __stdcall OVUpdateVarrowXML(MSIHANDLE session);
UINT __stdcall OVBackupXMLFiles(MSIHANDLE session);
UINT __stdcall OVRestoreXMLFileAttrib(MSIHANDLE session);
}
