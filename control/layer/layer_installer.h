#pragma once
// Puts the filtering layer into the socket-provider catalog: one layered entry for the layer DLL
// (Windows directory/system/winorbenix.dll), one protocol chain per base provider putting the layer
// above it, a registry record of every chain (protocol::kLayerRecordKey, one subkey per chain
// GUID) and a catalog order in which the new chains come first. An earlier installation is
// removed first, so after a complete run the catalog holds one layered entry and the record holds
// exactly this run's chains.
//
// Nothing is reported: each failure stops the install where it happened and leaves what was done
// so far (a layered entry the catalog refuses, e.g. because one is still installed without a
// record, leaves an empty record key and nothing else).
//
// Threads: used on one thread. The control program runs it while holding its start-up semaphore,
// which keeps two installs (or an install and a removal) apart; no lock of its own is taken.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/socket_catalog.h"

namespace control {

// The layer DLL path below `windows_directory`: a "/" unless the directory is empty or ends with
// one, then "system/winorbenix.dll". Nothing when the directory, one separator and that name do
// not fit in MAX_PATH characters.
std::optional<std::string> LayerDllPath(std::string_view windows_directory);

class LayerInstaller {
 public:
  // Builds the layer DLL path from the machine root's Windows directory. When it does not fit,
  // posts a quit request with exit code 0 to the calling thread's message loop and builds none;
  // InstallLayer then changes nothing.
  LayerInstaller();
  virtual ~LayerInstaller() = default;
  LayerInstaller(const LayerInstaller&) = delete;
  LayerInstaller& operator=(const LayerInstaller&) = delete;

  void InstallLayer();

 private:
  // Fills records_ with the whole catalog (size query, then fill); false on any failure.
  bool Enumerate();
  void InstallChain(const platform::WSAPROTOCOL_INFOW& base, platform::DWORD layered_entry_id);

  std::u16string layer_path_;  // empty when it could not be built
  platform::RegistryKey record_key_;
  std::vector<platform::WSAPROTOCOL_INFOW> records_;
  int last_error_ = 0;  // the last catalog error, finally the result of writing the order
};

}  // namespace control
