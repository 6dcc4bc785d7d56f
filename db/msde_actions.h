// The custom actions of the product's own SQL Express instance: detect it,
// judge whether it can be used (and whether its existing database may be
// overwritten), install or patch it with the setup program on the media,
// start its service, create the product database and its DSN, and remove the
// DSN on uninstall. Helpers, command lines and locations: db/msde.h.
#pragma once

#include "service/service.h"

#include <windows.h>
#include <msi.h>

// Error-table messages.
inline constexpr int kMsgMsdeSetupFailed = 25057;
inline constexpr int kMsgMsdeCreateDbFailed = 25059;
inline constexpr int kMsgMsdeRemoveDsnFailed = 25061;
inline constexpr int kMsgMsdeCreateDsnFailed = 25062;
inline constexpr int kMsgMsdeSetupCannotRun = 25065;
inline constexpr int kMsgMsdeOverwriteDatabase = 25087;
inline constexpr int kMsgMsdeInstanceUnusable = 28074;

extern "C" {
// Immediate: "MSDE_INSTALLED" = "1" when "MSDE_INSTANCE" is installed.
UINT __stdcall OVCheckMsde(MSIHANDLE session);
// Immediate: judges the instance, asks whether existing data may be
// overwritten; sets "CreateDbOK", "KDR_FORMAT_DB", "DB_DRIVER_TYPE". Always 0.
UINT __stdcall OVCheckFWDbInstance(MSIHANDLE session);
// Immediate: runs the SQL Express setup from the media ("redist\SQLEXPR").
UINT __stdcall OVInstallMsde(MSIHANDLE session);
// Immediate: patches the instance with the 64-bit setup from the media.
UINT __stdcall OVUpgradeMsde(MSIHANDLE session);
// Deferred, CustomActionData = instance name: starts "MSSQL$<instance>".
UINT __stdcall OVStartMsde(MSIHANDLE session);
// Deferred, CustomActionData = database;computer;instance;temp folder;64-bit flag.
UINT __stdcall OVCreateDb(MSIHANDLE session);
// Deferred, CustomActionData = computer;instance;database;DSN name.
UINT __stdcall OVCreateMsdeDsn(MSIHANDLE session);
// Deferred, CustomActionData = DSN name.
UINT __stdcall OVRemoveDsn(MSIHANDLE session);
}

// The work of the three actions that wait (readiness probe, service start),
// with the sleep between two polls passed in; the exports run them in their
// frame with ::Sleep.
UINT CheckFWDbInstanceWith(const SleepCall& sleep, MSIHANDLE session);
UINT StartMsdeWith(const SleepCall& sleep, MSIHANDLE session);
UINT CreateDbWith(const SleepCall& sleep, MSIHANDLE session);
