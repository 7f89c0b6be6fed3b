#pragma once

// The name the core gives the virtual adapter in TUN mode, and the name the client looks for
// among the machine's adapters. Windows takes the product name; Linux wants an interface name of
// at most 15 bytes without blanks or slashes.
#ifdef _WIN32
inline constexpr auto TUN_DEVICE_NAME = "Vemra VPN";
#else
inline constexpr auto TUN_DEVICE_NAME = "vemra0";
#endif
