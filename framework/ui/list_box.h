#pragma once
// A list box: sorted when styled LBS_SORT; a person's selection notifies LBN_SELCHANGE when styled
// LBS_NOTIFY.
#include "framework/ui/list_control.h"

namespace framework {

class ListBox : public ListControl {
 public:
  explicit ListBox(std::uint32_t style);
};

}  // namespace framework
