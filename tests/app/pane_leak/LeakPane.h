#pragma once
// A pane that reaches into another: the check must refuse it.
#include "OtherPane.h"
