#pragma once
// The machine's internet connection as the system sees it: whether it is online, and dialling the
// default dial-up connection when it is not.
//
// The machine root plays the network: the file "offline" under the root means there is no
// connection; the file "dial-up" means the machine has a dial-up connection that dialling can
// establish (dialling then removes "offline"). Without "dial-up" the machine cannot dial and every
// attempt fails. A forced prompt asks the installed dial prompt (the user interface's question);
// without one it dials as if the person had confirmed, as a process with nobody to ask must.
//
// Thread-safe (each call reads the files afresh).
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Flags with the values of the Windows constants.
inline constexpr std::uint32_t INTERNET_AUTODIAL_FORCE_ONLINE = 1;
inline constexpr std::uint32_t INTERNET_DIAL_FORCE_PROMPT = 0x2000;
inline constexpr std::uint32_t INTERNET_CONNECTION_LAN = 0x02;
inline constexpr std::uint32_t INTERNET_CONNECTION_OFFLINE = 0x20;

// InternetDial results: 0 on success, else this error.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorNoConnection = 668;  // ERROR_NO_CONNECTION
inline constexpr std::uint32_t kErrorCancelled = 1223;    // ERROR_CANCELLED: the person declined

// True when the machine is online; `flags` (optional) gets INTERNET_CONNECTION_LAN or
// INTERNET_CONNECTION_OFFLINE.
bool InternetGetConnectedState(std::uint32_t* flags = nullptr);

// Dials `connection` (empty: the default connection). With INTERNET_DIAL_FORCE_PROMPT the dial
// prompt is asked first when the machine can dial. On success `connection_handle` (optional) gets
// a non-zero handle and the result is kErrorSuccess; otherwise kErrorCancelled when the prompt was
// declined, else kErrorNoConnection.
std::uint32_t InternetDial(const std::string& connection, std::uint32_t flags,
                           std::uintptr_t* connection_handle = nullptr);

// Whether the person agrees to dial; called on the dialling thread and may block (a modal
// question). Installs `prompt` (an empty function removes it) and returns the one it replaces.
using DialPrompt = std::function<bool()>;
DialPrompt SetDialPrompt(DialPrompt prompt);

// Dials the default connection unless the machine is online; true when it is online afterwards.
bool InternetAutodial(std::uint32_t flags);

}  // namespace platform
