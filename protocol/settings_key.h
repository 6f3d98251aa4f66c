#pragma once
// Where the control program keeps its settings (HKEY_LOCAL_MACHINE), which the install library and
// the socket layer read as well, and the one value there that only the layer reads.
#include <string_view>

namespace protocol {

inline constexpr std::string_view kSettingsKey = "Software\\Orbenix\\WardlaneWin";

// A DWORD beside the settings: non-zero lets every request pass while no control program answers
// (default 0: web requests are stopped then).
inline constexpr std::string_view kLayerFailOpenValue = "LAYER_FAIL_OPEN";

}  // namespace protocol
