#pragma once
// The top-most mapped window of the default display's screen as "X,Y WxH" ("" when there is
// none): a window to be saved must be mapped and hidden by nothing. GDK must be initialised.
#include <string>

std::string TopWindowGeometry();
