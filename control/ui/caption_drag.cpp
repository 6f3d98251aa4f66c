/*
 * Turns a left-button press or release into the matching caption message and posts it back to the
 * dialog, so the handler returns 0 at once.
 */
#include "control/ui/caption_drag.h"

namespace control {

framework::LRESULT PostCaptionDrag(const framework::Window& dialog, framework::UINT client_message,
                                   framework::LPARAM point) {
  // Any message other than WM_LBUTTONDOWN counts as a release.
  const framework::UINT caption_message =
      client_message == framework::WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP;
  dialog.PostMessage(caption_message, HTCAPTION, point);
  return 0;
}

}  // namespace control
