/*
 * Maps the LBS_SORT and LBS_NOTIFY style bits onto ListControl's sorting and selection-change
 * notice.
 */
#include "framework/ui/list_box.h"

#include "framework/ui/window_styles.h"

namespace framework {

ListBox::ListBox(std::uint32_t style)
    : ListControl(ControlKind::kListBox, (style & LBS_SORT) != 0,
                  (style & LBS_NOTIFY) ? std::optional<UINT>(LBN_SELCHANGE) : std::nullopt) {}

}  // namespace framework
