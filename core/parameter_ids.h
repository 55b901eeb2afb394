// The plug-in's parameter indices, as a host sees them: those of the one
// declaration (params/parameters.h), under their plain names.
#pragma once

#include "params/parameters.h"

using params::ParameterIndex;
using enum params::ParameterIndex;
using params::kParameterCount;
using params::kShownParameterCount;
