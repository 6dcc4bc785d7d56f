// The product's fixed names: registry keys, the build banner, and the names
// of the files and directories the setup creates or carries. Every layer may
// use them; nothing here needs a session.
#pragma once

// The product as users see it (installer window title, firewall rule name).
inline constexpr const char kProductName[] = "Olvane Fleetward";

// Every export passes this banner; it starts every line of the install log.
inline constexpr const char kBuildBanner[] = "Olvane Fleetward-build-20504374";

// HKEY_LOCAL_MACHINE keys of the company and of the product. The company key
// holds the saved installer window caption ("Wnd").
inline constexpr const char kProductRootKey[] = "SOFTWARE\\Olvane, Inc.";
inline constexpr const char kProductKey[] = "SOFTWARE\\Olvane, Inc.\\Olvane Fleetward";

// Per-user key of the installation (directly under HKEY_CURRENT_USER), and
// its volatile subkey that pins the install log's directory.
inline constexpr const char kPerUserKey[] = "Olvane, Inc.\\OFW";
inline constexpr const char kInstRTPathsKey[] = "Olvane, Inc.\\OFW\\InstRTPaths";

// The install log in the setup's temporary folder, and the file used in the
// working directory when that one cannot be opened.
inline constexpr const char kLogFileName[] = "ovinst.log";
inline constexpr const char kFallbackLogFileName[] = "ovinstutil.log";

// The install-utility tool, its directory under the setup's temporary folder
// and the configuration values file it writes there.
inline constexpr const char kInstallUtilExe[] = "kdrInstallUtils.exe";
inline constexpr const char kToolDirName[] = "ofw";
inline constexpr const char kConfigValuesFileName[] = "configvalues.txt";

// The auxiliary programs the setup carries for the tool, the certificate
// generation and the password encryption (also copied into the install
// directory, and removed from there on clean-up).
inline constexpr const char kOpenSslExe[] = "openssl.exe";
inline constexpr const char kEncryptLibraryFileName[] = "kdrEncryptInstUtil.dll";
