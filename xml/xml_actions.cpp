/*
 * Install custom actions for the product's XML configuration. OVUpdateVarrowXML reads the install
 * and temp folders from CustomActionData, applies the kVarrowSteps edits to kdr-varrow.xml in
 * order, then runs the install-utility tool to regenerate the configuration from the configuration
 * values file. OVBackupXMLFiles copies three files under one hexadecimal time suffix.
 * OVRestoreXMLFileAttrib resets the attributes of the files XmlFilesOfProduct lists for the
 * edition. The backup and attribute actions only log their failures and return success; only the
 * Varrow update can fail the install.
 */
#include "xml/xml_actions.h"

#include "frame/frame.h"
#include "util/log.h"
#include "frame/session.h"
#include "tool/install_util.h"
#include "util/file.h"
#include "util/text.h"
#include "xml/xml_document.h"

#include <cstdint>
#include <ctime>

namespace {

constexpr char kFieldSeparator = ';';

// The changes to "kdr-varrow.xml" for the new release, in order: a value
// that is replaced, then settings that are added only when missing.
enum class VarrowChange { SetText, AddIfMissing };
struct VarrowStep {
    VarrowChange change;
    const char* nodePath;
    const char* value;
    const char* announcement;  // logged before the step ("" for none)
};
// Order matters: rvaClient must exist before rvaClient/upgradePort is added. The append step looks
// up the parent and reports failure when it is absent.
constexpr VarrowStep kVarrowSteps[] = {
    {VarrowChange::SetText, "Config/plugins/pmx_agent/soapNamespace",
     "varrow.version.version8,varrow.version.version1", ""},
    {VarrowChange::AddIfMissing, "Config/plugins/kdr_csVarrow/MaxHostsForParallelRemediation", "64", ""},
    {VarrowChange::AddIfMissing, "Config/rvaClient", "", "INFO: Adding tag rvaClient in kdr-varrow.xml"},
    {VarrowChange::AddIfMissing, "Config/rvaClient/upgradePort", "80",
     "INFO: Adding tag rvaClient/upgradePort in kdr-varrow.xml"},
};

// The configuration files of each edition.
struct EditionFiles {
    const char* productName;
    std::vector<std::string> files;
};
const EditionFiles kEditionFiles[] = {
    {"Olvane Nimbara Fleetward", {"kdr-varrow.xml", "extension.xml"}},
    {"Olvane Nimbara Fleetward Download Service", {"downloadConfig.xml"}},
};

// SetText also fails when the node is absent, because Util_SetNodeTextValue then reports false.
// AddIfMissing succeeds without change when the node is already there.
bool ApplyVarrowStep(const VarrowStep& step, const std::string& file) {
    if (step.announcement[0] != '\0') Log("%s", step.announcement);
    if (step.change == VarrowChange::SetText) {
        if (Util_SetNodeTextValue(file, step.nodePath, step.value)) return true;
        Log("ERROR: Failed to set the value in file : %s", file.c_str());
        return false;
    }
    if (Util_SearchAndAppend(file, step.nodePath, step.value)) return true;
    Log("ERROR: Failed to add the value in file : %s", file.c_str());
    return false;
}

// Everything OVUpdateVarrowXML does; false at the first failing step (what
// earlier steps saved stays in the file).
bool UpdateVarrowXml(MSIHANDLE session) {
    // CustomActionData of OVUpdateVarrowXML: OVFW_DIR;TempFolder
    const std::string data = MsiUtil_GetPropertyString(session, "CustomActionData", true);
    // An empty property fails the action before any file is touched.
    if (data.empty()) {
        Log("ERROR: Failed to retrieve CustomActionData");
        return false;
    }
    size_t position = 0;
    const std::string installDir = Util_Tokenize(data, kFieldSeparator, position);
    const std::string tempFolder = Util_Tokenize(data, kFieldSeparator, position);
    if (installDir.empty()) {
        Log("ERROR: The CustomActionData property did not pass                            OVFW_DIR value.");
        return false;
    }

    const std::string file = Util_SetTrailingBackslash(installDir, true) + kVarrowConfigFile;
    for (const VarrowStep& step : kVarrowSteps) {
        if (!ApplyVarrowStep(step, file)) return false;
    }

    // TempFolder is checked only after the edits have been saved, so a missing value still leaves
    // kdr-varrow.xml changed while the action fails.
    if (tempFolder.empty()) {
        Log("ERROR: The CustomActionData property did not pass                            TempFolder value.");
        return false;
    }
    const std::string toolDir = InstallUtil_ToolDirectory(tempFolder);
    const std::string configValues = AppendPath(toolDir, kConfigValuesFileName);
    // Without the configuration values file the tool is never started and the action fails.
    if (!Util_FileExists(configValues)) {
        Log("File: %s doesn't exist", configValues.c_str());
        return false;
    }
    // Only an ERROR_SUCCESS result from the tool counts as success.
    return RunInstallUtil(session, toolDir, InstallUtil_XmlGen(toolDir, configValues, installDir, tempFolder)) ==
           ERROR_SUCCESS;
}

}  // namespace

// Truncates to the low 32 bits before formatting, e.g. 1700000000 gives "6553f100".
std::string XmlBackupSuffix(unsigned long long secondsSince1970) {
    return Util_Format("%lx", static_cast<unsigned long>(static_cast<std::uint32_t>(secondsSince1970)));
}

std::vector<std::string> XmlFilesOfProduct(const std::string& productName) {
    for (const EditionFiles& edition : kEditionFiles) {
        // Case-insensitive match against the edition names; the first match wins, and any other
        // name yields an empty list.
        if (_stricmp(productName.c_str(), edition.productName) == 0) return edition.files;
    }
    return {};
}

KDR_CUSTOM_ACTION OVUpdateVarrowXML(MSIHANDLE session) {
    CaFrame frame("OVUpdateVarrowXML");
    if (UpdateVarrowXml(session)) return ERROR_SUCCESS;
    // The error message is posted to the session before the install is failed.
    MsiUtil_PostError(session, kVarrowXmlNotUpdatedMessage);
    return ERROR_INSTALL_FAILURE;
}

KDR_CUSTOM_ACTION OVBackupXMLFiles(MSIHANDLE session) {
    CaFrame frame("OVBackupXMLFiles");
    const std::string installDir = MsiUtil_GetPropertyString(session, "OVFW_DIR", true);
    if (installDir.empty()) {
        Log("ERROR: unable to retrieve OVFW_DIR property.");
        // A missing install directory is logged but does not fail the install.
        return ERROR_SUCCESS;
    }
    // A directory given without its final backslash still names its own files.
    const std::string directory = Util_SetTrailingBackslash(installDir, true);
    // The suffix is taken once, so all copies of one run share the same stamp, e.g.
    // kdr-varrow.xml.6553f100.
    const std::string suffix = XmlBackupSuffix(static_cast<unsigned long long>(std::time(nullptr)));
    for (const char* name : kBackedUpXmlFiles) {
        const std::string source = Util_Format("%s%s", directory.c_str(), name);
        // A missing file is only logged by the copy; the others are still copied.
        Util_CopyFile(source, Util_Format("%s%s.%s", directory.c_str(), name, suffix.c_str()));
    }
    return ERROR_SUCCESS;
}

KDR_CUSTOM_ACTION OVRestoreXMLFileAttrib(MSIHANDLE session) {
    CaFrame frame("OVRestoreXMLFileAttrib");
    const std::string installDir = MsiUtil_GetPropertyString(session, "OVFW_DIR", true);
    const std::string productName = MsiUtil_GetPropertyString(session, "ProductName", true);
    // Without either property nothing is changed and the action still succeeds.
    if (installDir.empty() || productName.empty()) return ERROR_SUCCESS;

    std::vector<std::string> paths;
    for (const std::string& name : XmlFilesOfProduct(productName)) paths.push_back(AppendPath(installDir, name));
    // An edition without files of its own still reports the attribute call
    // (made with an empty name, which fails), so the log shows it.
    if (paths.empty()) paths.push_back(std::string());
    for (const std::string& path : paths) {
        // FILE_ATTRIBUTE_NORMAL replaces every other attribute, read-only included. A failure is
        // logged with GetLastError and the remaining files are still processed.
        if (::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
            Log("%s file attributes changed successfully", path.c_str());
        } else {
            Log("Error updating attributes for [%s] file: [%d]", path.c_str(), static_cast<int>(::GetLastError()));
        }
    }
    return ERROR_SUCCESS;
}
