// The GUI kit: views, controls, bitmaps, fonts and drawing contexts.
#pragma once

#include "vstgui/cbase.h"
#include "vstgui/ccontrols.h"
#include "vstgui/cdrawcontext.h"
#include "vstgui/cview.h"
