#pragma once
// A rectangle in pixels, as Windows' RECT: right and bottom are exclusive.
namespace framework {

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const RECT&) const = default;
};

}  // namespace framework
