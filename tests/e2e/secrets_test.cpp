// The secrets of the demo package, read from the built package with the
// installer's database API: the password properties and every deferred
// action's data that carries one are kept out of the installer's own log
// (MsiHiddenProperties, and the hide-target bit on the type-51 action that
// sets the data and on the action that receives it).
#include "harness/paths.h"
#include "util/handles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace kdrtest;
using testing::IsSupersetOf;

namespace {

constexpr int kHideTarget = 0x2000;    // msidbCustomActionTypeHideTarget
constexpr int kSetProperty = 51;       // type 51: a property from a formatted text
constexpr int kBaseTypeMask = 0x3F;

const char* const kSecrets[] = {"DB_PASSWORD", "PROXY_PASSWORD", "CS_SERVER_ADMIN_PASSWORD", "SSL_PFX_PASSWORD"};

struct CustomAction {
    int type = 0;
    std::string source, target;
};

std::string Field(MSIHANDLE record, UINT field) {
    char text[1024] = {};
    DWORD size = sizeof(text);
    return MsiRecordGetStringA(record, field, text, &size) == ERROR_SUCCESS ? std::string(text, size) : "<too long>";
}

class DemoPackageSecrets : public testing::Test {
protected:
    void SetUp() override {
        const std::string package = ToWindowsPath(KDR_E2E_PACKAGE);
        ASSERT_EQ(MsiOpenDatabaseA(package.c_str(), MSIDBOPEN_READONLY, database_.put()), 0u) << package;
    }

    // Rows of a query, each as its fields from 1 on.
    std::vector<std::vector<std::string>> rows(const char* query, UINT fields) {
        std::vector<std::vector<std::string>> found;
        MsiHandle view;
        EXPECT_EQ(MsiDatabaseOpenViewA(database_.get(), query, view.put()), 0u) << query;
        EXPECT_EQ(MsiViewExecute(view.get(), 0), 0u) << query;
        for (MsiHandle record; MsiViewFetch(view.get(), record.put()) == ERROR_SUCCESS;) {
            std::vector<std::string> row;
            for (UINT field = 1; field <= fields; ++field) row.push_back(Field(record.get(), field));
            found.push_back(row);
        }
        return found;
    }

    MsiHandle database_;
};

TEST_F(DemoPackageSecrets, PasswordsAndTheDataCarryingThemStayOutOfTheInstallerLog) {
    std::map<std::string, CustomAction> actions;
    for (const auto& row : rows("SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", 4))
        actions[row[0]] = {std::stoi(row[1]), row[2], row[3]};
    std::set<std::string> hidden;
    for (const auto& row : rows("SELECT `Value` FROM `Property` WHERE `Property` = 'MsiHiddenProperties'", 1)) {
        std::istringstream names(row[0]);
        for (std::string name; std::getline(names, name, ';');) hidden.insert(name);
    }

    EXPECT_THAT(hidden, IsSupersetOf({"DB_PASSWORD", "PROXY_PASSWORD", "CS_SERVER_ADMIN_PASSWORD", "OVWriteDbInfo",
                                      "OVWriteProxyInfo", "OVRegisterExtension"}));
    for (const char* name : {"OVWriteDbInfo", "Set_OVWriteDbInfo", "OVWriteProxyInfo", "Set_OVWriteProxyInfo",
                             "OVRegisterExtension", "Set_OVRegisterExtension"}) {
        ASSERT_EQ(actions.count(name), 1u) << name;
        EXPECT_NE(actions[name].type & kHideTarget, 0) << name;
    }

    // Every type-51 action: hidden exactly when its text names a secret; then
    // the property it sets is hidden, and so is the action that gets it as
    // its CustomActionData.
    for (const auto& [name, action] : actions) {
        if ((action.type & kBaseTypeMask) != kSetProperty) continue;
        SCOPED_TRACE(name + " = " + action.target);
        bool carriesSecret = false;
        for (const char* secret : kSecrets)
            if (action.target.find("[" + std::string(secret) + "]") != std::string::npos) carriesSecret = true;
        EXPECT_EQ((action.type & kHideTarget) != 0, carriesSecret);
        if (!carriesSecret) continue;
        EXPECT_EQ(hidden.count(action.source), 1u);
        const auto receiver = actions.find(action.source);
        if (receiver != actions.end()) {
            EXPECT_NE(receiver->second.type & kHideTarget, 0);
        }
    }
}

}  // namespace
