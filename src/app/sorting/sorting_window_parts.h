#pragma once
// The parts of one sorting window that the corrections side supplies: the review
// controller, the summary tab and the close question, sharing one SortingOutputs.
#include "app/sorting/main_window.h"
#include "app/sorting/sorting_outputs.h"

namespace pixmerel::app::sorting {

// A fresh set per window (each call shares a new SortingOutputs among its parts).
MainWindowParts make_sorting_window_parts(SortingServices services = {});

}  // namespace pixmerel::app::sorting
