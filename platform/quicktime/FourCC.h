// The box layer's names for the four-character codes of platform/base (quicktime::fourCC,
// quicktime::FourCC), so that callers outside the layer keep spelling them as before.
// platform/quicktime, byte layer.
#pragma once

#include "platform/base/FourCC.h"

namespace korvane::quicktime {

using korvane::FourCC;
using korvane::fourCC;
using korvane::fourCCFromString;
using korvane::fourCCString;

}  // namespace korvane::quicktime
